import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Outcome } from '../../src/bridge';
import { StudioChannel } from '../../src/channel';
import type { Preferences } from '../../src/types';

interface Pending {
  command: { action: string; [member: string]: unknown };
  answer(outcome: Outcome<unknown>): void;
}

// A studio whose answers the test releases one by one, in any order.
function scriptedStudio() {
  const pending: Pending[] = [];
  const channel = new StudioChannel(
    (command) =>
      new Promise((resolve) => {
        pending.push({ command, answer: resolve });
      }),
  );
  return { channel, pending };
}

const snap = (extra: Record<string, unknown> = {}) => ({ ok: { platform: 'linux', accepted: true, notice: '', ...extra } });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('studio channel answers', () => {
  it('shows only the newest call, whatever order the answers come in', async () => {
    const { channel, pending } = scriptedStudio();
    const first = channel.send({ action: 'snapshot' });
    const second = channel.send({ action: 'mute' });
    pending[1]!.answer(snap({ notice: 'from mute' }));
    await second;
    pending[0]!.answer(snap({ notice: 'stale snapshot' }));
    await first;
    expect(channel.current.snapshot?.notice).toBe('from mute');
  });

  it.each([
    { name: 'a failing first snapshot sets the error', calls: [['snapshot', 'fail']], error: '无法连接' },
    {
      name: 'a later failing snapshot is ignored',
      calls: [
        ['snapshot', 'ok'],
        ['snapshot', 'fail'],
      ],
      error: '',
    },
    {
      name: 'a failing command sets the error',
      calls: [
        ['snapshot', 'ok'],
        ['listen', 'fail'],
      ],
      error: '无法连接',
    },
    {
      name: 'a snapshot keeps a command error',
      calls: [
        ['snapshot', 'ok'],
        ['listen', 'fail'],
        ['snapshot', 'ok'],
      ],
      error: '无法连接',
    },
    {
      name: 'a successful command clears it',
      calls: [
        ['snapshot', 'ok'],
        ['listen', 'fail'],
        ['mute', 'ok'],
      ],
      error: '',
    },
    {
      name: 'the first snapshot clears a start-up error',
      calls: [
        ['snapshot', 'fail'],
        ['snapshot', 'ok'],
      ],
      error: '',
    },
  ])('$name', async ({ calls, error }) => {
    const { channel, pending } = scriptedStudio();
    for (const [action, result] of calls) {
      const sent = channel.send({ action: action as 'snapshot' | 'listen' | 'mute' });
      pending.at(-1)!.answer(result === 'ok' ? snap() : { error: '无法连接' });
      await sent;
    }
    expect(channel.current.error).toBe(error);
  });

  it('ignores the failure of a call that a newer one overtook', async () => {
    const { channel, pending } = scriptedStudio();
    const old = channel.send({ action: 'listen' });
    const newer = channel.send({ action: 'mute' });
    pending[0]!.answer({ error: '旧错误' });
    pending[1]!.answer(snap());
    await Promise.all([old, newer]);
    expect(channel.current.error).toBe('');
  });

  it('takes preferences from an overtaken "preferences" answer but not from an overtaken snapshot', async () => {
    const prefs = (target: string): Preferences => ({
      sourceLanguage: 'zh',
      targetLanguage: target,
      glossary: [],
      voiceId: '',
      talkMode: 'continuous',
    });
    const { channel, pending } = scriptedStudio();
    const save = channel.send({ action: 'preferences', preferences: prefs('ja') });
    const poll = channel.send({ action: 'snapshot' });
    const last = channel.send({ action: 'snapshot' });
    pending[2]!.answer(snap({ preferences: prefs('en') }));
    await last;
    pending[0]!.answer(snap({ preferences: prefs('ja') }));
    await save;
    expect(channel.current.preferences.targetLanguage).toBe('ja');
    pending[1]!.answer(snap({ preferences: prefs('fr') }));
    await poll;
    expect(channel.current.preferences.targetLanguage).toBe('ja');
  });

  it.each([
    { answer: snap(), accepted: true },
    { answer: snap({ accepted: false }), accepted: false },
    { answer: { error: '请按住说话。' }, accepted: false },
    { answer: { ok: [] }, accepted: false },
  ])('send resolves to accepted = $accepted', async ({ answer, accepted }) => {
    const { channel, pending } = scriptedStudio();
    const sent = channel.send({ action: 'listen' });
    pending[0]!.answer(answer);
    expect(await sent).toBe(accepted);
  });

  it('answers queries without touching the snapshot or the error', async () => {
    const { channel, pending } = scriptedStudio();
    const asked = channel.query('list_apps');
    pending[0]!.answer({ error: '列举失败' });
    expect(await asked).toEqual({ error: '列举失败' });
    expect(channel.current).toMatchObject({ snapshot: null, error: '' });
  });
});

describe('preference saves', () => {
  it('run one after another, each seeing the preferences its predecessor left', async () => {
    const { channel, pending } = scriptedStudio();
    const first = channel.savePreferences((current) => ({ ...current, targetLanguage: 'ja' }));
    const second = channel.savePreferences((current) => ({ ...current, voiceId: `${current.targetLanguage}-voice` }));
    await settle();
    expect(pending).toHaveLength(1);
    expect(channel.current.saving).toBe(true);
    pending[0]!.answer(snap({ preferences: pending[0]!.command.preferences }));
    await first;
    await settle();
    expect(pending).toHaveLength(2);
    expect(pending[1]!.command.preferences).toMatchObject({ targetLanguage: 'ja', voiceId: 'ja-voice' });
    pending[1]!.answer(snap({ preferences: pending[1]!.command.preferences }));
    expect(await second).toBe(true);
    expect(channel.current.saving).toBe(false);
  });

  it('send nothing when the function declines', async () => {
    const { channel, pending } = scriptedStudio();
    expect(await channel.savePreferences(() => undefined)).toBe(false);
    expect(pending).toHaveLength(0);
  });

  it("give the studio's reason for a refusal, even when a newer call overtook it", async () => {
    const { channel, pending } = scriptedStudio();
    const refused = channel.trySavePreferences((current) => ({ ...current, voiceId: 'gone' }));
    await settle();
    const mute = channel.send({ action: 'mute' });
    pending[1]!.answer(snap());
    await mute;
    pending[0]!.answer({ error: '音色不可用。' });
    expect(await refused).toEqual({ accepted: false, error: '音色不可用。' });
    expect(await channel.trySavePreferences(() => undefined)).toEqual({ accepted: false, error: '' });
  });
});

describe('refresh loop', () => {
  afterEach(() => vi.useRealTimers());

  it('names the revision it shows, keeps its state on "unchanged", takes changes after it and keeps unmoved lines', async () => {
    vi.useFakeTimers();
    const { channel, pending } = scriptedStudio();
    channel.start();
    pending[0]!.answer(snap({ revision: 4, draft: '大家' }));
    await vi.advanceTimersByTimeAsync(200);
    expect(pending[1]!.command).toEqual({ action: 'snapshot', revision: 4 });
    const shown = channel.current;
    pending[1]!.answer({ ok: { revision: 4, unchanged: true } });
    await vi.advanceTimersByTimeAsync(200);
    expect(channel.current).toBe(shown);
    expect(pending[2]!.command).toEqual({ action: 'snapshot', revision: 4 });
    pending[2]!.answer(snap({ revision: 5, draft: '大家好' }));
    await vi.advanceTimersByTimeAsync(200);
    expect(channel.current.snapshot?.draft).toBe('大家好');
    expect(pending[3]!.command).toEqual({ action: 'snapshot', revision: 5 });
    // A change beside unmoved lines comes without them.
    const lines = [{ id: 'voice-1', created: 0, source: '大家好。', target: 'Hello.', speaker: 'me', state: '已出字幕', reason: '' }];
    pending[3]!.answer(snap({ revision: 6, lines }));
    await vi.advanceTimersByTimeAsync(200);
    const shownLines = channel.current.snapshot?.lines;
    pending[4]!.answer(snap({ revision: 7, sameLines: true, draft: '欢迎' }));
    await vi.advanceTimersByTimeAsync(200);
    expect(channel.current.snapshot).toMatchObject({ draft: '欢迎', lines });
    expect(channel.current.snapshot?.lines).toBe(shownLines);
    // An answer without a revision leaves the next refresh asking for everything.
    pending[5]!.answer(snap({ draft: '大家好。' }));
    await vi.advanceTimersByTimeAsync(200);
    expect(pending[6]!.command).toEqual({ action: 'snapshot' });
    channel.stop();
  });

  it('asks at once, then every 200 ms, but never while a call of the page is in flight', async () => {
    vi.useFakeTimers();
    const { channel, pending } = scriptedStudio();
    channel.start();
    expect(pending.map((call) => call.command.action)).toEqual(['snapshot']);
    await vi.advanceTimersByTimeAsync(600);
    expect(pending).toHaveLength(1);
    pending[0]!.answer(snap());
    await vi.advanceTimersByTimeAsync(200);
    expect(pending).toHaveLength(2);
    channel.stop();
  });
});
