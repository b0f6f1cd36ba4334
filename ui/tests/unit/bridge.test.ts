import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, shellInfo } from '../../src/bridge';

type Message = { id: number; command: string; args: Record<string, unknown> };

function shell(reply: (message: Message) => Promise<unknown>, injected?: object) {
  const postMessage = vi.fn(reply);
  vi.stubGlobal('window', { webkit: { messageHandlers: { parlox: { postMessage } } }, __PARLOX__: injected });
  return postMessage;
}

afterEach(() => vi.unstubAllGlobals());

describe('bridge', () => {
  it('posts the command with its arguments and a fresh id', async () => {
    const post = shell(async ({ id }) => ({ id, ok: null }));
    await invoke('voice_clone', { consentVersion: 'v1' });
    await invoke('voice_consent');
    const [first, second] = post.mock.calls.map(([message]) => message);
    expect(first).toEqual({ id: expect.any(Number), command: 'voice_clone', args: { consentVersion: 'v1' } });
    expect(second).toMatchObject({ command: 'voice_consent', args: {} });
    expect(second!.id).not.toBe(first!.id);
  });

  it.each([
    { name: 'an answer', reply: async ({ id }: Message) => ({ id, ok: [1] }), outcome: { ok: [1] } },
    { name: 'a null answer', reply: async ({ id }: Message) => ({ id, ok: null }), outcome: { ok: null } },
    { name: 'a failure text', reply: async ({ id }: Message) => ({ id, error: '未知命令：x' }), outcome: { error: '未知命令：x' } },
    { name: 'an answer as JSON text', reply: async ({ id }: Message) => `{"id":${id},"ok":true}`, outcome: { ok: true } },
    { name: 'a rejected message', reply: () => Promise.reject(new Error('页面已关闭')), outcome: { error: '页面已关闭' } },
    {
      name: 'a message that cannot be posted',
      reply: () => {
        throw new Error('DataCloneError');
      },
      outcome: { error: 'DataCloneError' },
    },
    { name: 'no answer', reply: async () => 42, outcome: { error: '桌面服务返回了无法识别的应答。' } },
    { name: 'an answer without its id', reply: async () => ({ ok: true }), outcome: { error: '桌面服务返回了无法识别的应答。' } },
    {
      name: "another request's answer",
      reply: async ({ id }: Message) => ({ id: id + 1, ok: true }),
      outcome: { error: '桌面服务返回了无法识别的应答。' },
    },
  ])('turns $name into an outcome', async ({ reply, outcome }) => {
    shell(reply);
    expect(await invoke('x')).toEqual(outcome);
  });

  it('gives each request its own answer, whatever order they come in', async () => {
    const answers: (() => void)[] = [];
    shell(
      (message) =>
        new Promise((resolve) => {
          answers.push(() => resolve({ id: message.id, ok: message.args.n }));
        }),
    );
    const first = invoke('echo', { n: 1 });
    const second = invoke('echo', { n: 2 });
    answers[1]!();
    answers[0]!();
    expect(await Promise.all([first, second])).toEqual([{ ok: 1 }, { ok: 2 }]);
  });

  it('knows the window it runs in, and that a plain browser is no shell', async () => {
    shell(async () => null, { label: 'captions', platform: 'linux' });
    expect(shellInfo()).toEqual({ label: 'captions', platform: 'linux' });
    vi.stubGlobal('window', {});
    expect(shellInfo()).toBeNull();
    expect(await invoke('x')).toEqual({ error: '无法连接桌面服务。' });
  });
});
