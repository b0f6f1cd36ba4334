import { describe, expect, it } from 'vitest';
import { captionCards } from '../../src/cards';
import { fallbackPreferences, normalizeSnapshot } from '../../src/derived';

const line = (id: string, speaker: string, sourceLanguage: string, targetLanguage: string) => ({
  id,
  created: 0,
  source: `${id} source`,
  target: `${id} target`,
  sourceLanguage,
  targetLanguage,
  speaker,
  state: '已出字幕',
  reason: '',
});
const cards = (extra: Record<string, unknown>) =>
  captionCards(normalizeSnapshot(extra, fallbackPreferences), fallbackPreferences).map((card) => ({
    speaker: card.speaker,
    pair: `${card.from}>${card.to}`,
    status: card.status,
    line: card.line?.id,
    draft: card.draft,
  }));

describe('bilingual captions block', () => {
  it('shows the newest line of each side, the user first', () => {
    const lines = [line('a', 'me', 'zh', 'en'), line('b', 'peer', 'en', 'zh'), line('c', 'me', 'zh', 'en')];
    expect(cards({ lines })).toEqual([
      { speaker: 'me', pair: 'zh>en', status: '已出字幕', line: 'c', draft: '' },
      { speaker: 'peer', pair: 'en>zh', status: '已出字幕', line: 'b', draft: '' },
    ]);
  });

  it('keeps the peer’s last line while the user speaks', () => {
    expect(cards({ lines: [line('b', 'peer', 'en', 'zh')], draft: '你好' })).toEqual([
      { speaker: 'me', pair: 'zh>en', status: '识别中', line: undefined, draft: '你好' },
      { speaker: 'peer', pair: 'en>zh', status: '已出字幕', line: 'b', draft: '' },
    ]);
  });

  it.each([
    { name: 'in the direction being spoken stays above the draft', line: line('a', 'me', 'zh', 'en'), shown: 'a', pair: 'zh>en' },
    { name: 'from before a language change gives way to the draft', line: line('a', 'me', 'ja', 'en'), shown: undefined, pair: 'zh>en' },
  ])('a line $name', ({ line: old, shown, pair }) => {
    expect(cards({ lines: [old], draft: '你好' })[0]).toMatchObject({ line: shown, pair });
  });

  it('shows a line in its own direction when nobody speaks', () => {
    expect(cards({ lines: [line('a', 'me', 'ja', 'en')] })[0]).toMatchObject({ pair: 'ja>en', line: 'a' });
  });

  it('is empty without lines or drafts', () => {
    expect(cards({})).toEqual([]);
  });
});
