import { describe, expect, it } from 'vitest';
import { delayIndicator, delayLevel } from '../../src/delay';
import { fallbackPreferences, normalizeSnapshot } from '../../src/derived';

const last = (delayMs: number) => ({ delayMs, queuedMs: 0, translationMs: 200, synthesisMs: delayMs - 200 });

describe('delay levels', () => {
  it.each([
    [0, 'prompt'],
    [1499, 'prompt'],
    [1500, 'slow'],
    [2999, 'slow'],
    [3000, 'late'],
    [600000, 'late'],
  ])('%i ms is %s', (ms, level) => {
    expect(delayLevel(ms)).toBe(level);
  });
});

describe('dock delay indicator', () => {
  it('is hidden until a microphone run starts, and after a run that spoke nothing', () => {
    expect(delayIndicator({ running: false, sentences: 0 })).toBeNull();
  });

  it('waits with dashes, uncoloured, until the run speaks its first sentence', () => {
    expect(delayIndicator({ running: true, sentences: 0 })).toEqual({
      live: true,
      last: { label: '上句', text: '—' },
      median: { label: '中位', text: '—' },
      sentences: 0,
      description: '本次收音的译音延迟：上句暂无，中位暂无，共 0 句',
    });
  });

  it('colours each live figure by its own level; hundredths are cut, never rounded up to a threshold', () => {
    const shown = delayIndicator({ running: true, sentences: 5, medianMs: 1499, last: last(3000) });
    expect(shown?.last).toEqual({ label: '上句', text: '3.00 s', level: 'late' });
    expect(shown?.median).toEqual({ label: '中位', text: '1.49 s', level: 'prompt' });
    expect(shown?.split).toEqual(last(3000));
    expect(shown?.description).toBe('本次收音的译音延迟：上句 3.00 s（过慢），中位 1.49 s（顺畅），共 5 句');
    expect(delayIndicator({ running: true, sentences: 1, medianMs: 2999, last: last(999) })?.last).toEqual({
      label: '上句',
      text: '0.99 s',
      level: 'prompt',
    });
  });

  it('keeps a finished run’s figures without their levels, as the last run’s', () => {
    const shown = delayIndicator({ running: false, sentences: 2, medianMs: 2500, last: last(4200) });
    expect(shown).toMatchObject({
      live: false,
      last: { label: '上句', text: '4.20 s' },
      median: { label: '中位', text: '2.50 s' },
      description: '上次收音的译音延迟：上句 4.20 s，中位 2.50 s，共 2 句',
    });
    expect(shown?.last.level).toBeUndefined();
    expect(shown?.median.level).toBeUndefined();
  });

  it('reads the snapshot member defensively', () => {
    const read = (runDelay: unknown) => normalizeSnapshot({ runDelay }, fallbackPreferences).runDelay;
    expect(read(undefined)).toEqual({ running: false, sentences: 0 });
    expect(read({ running: 'yes', sentences: -1, medianMs: null, last: { delayMs: 'x' } })).toEqual({ running: false, sentences: 0 });
    expect(read({ running: true, sentences: 2, medianMs: 900, last: last(800) })).toEqual({
      running: true,
      sentences: 2,
      medianMs: 900,
      last: last(800),
    });
  });
});
