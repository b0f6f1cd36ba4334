import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, shellInfo } from '../../src/bridge';

function shell(reply: () => Promise<unknown>, injected?: object) {
  const postMessage = vi.fn(reply);
  vi.stubGlobal('window', { webkit: { messageHandlers: { parlox: { postMessage } } }, __PARLOX__: injected });
  return postMessage;
}

afterEach(() => vi.unstubAllGlobals());

describe('bridge', () => {
  it('posts the command with its arguments', async () => {
    const post = shell(async () => ({ ok: null }));
    await invoke('voice_clone', { consentVersion: 'v1' });
    expect(post).toHaveBeenCalledWith({ command: 'voice_clone', args: { consentVersion: 'v1' } });
  });

  it.each([
    { name: 'an answer', reply: async () => ({ ok: [1] }), outcome: { ok: [1] } },
    { name: 'a null answer', reply: async () => ({ ok: null }), outcome: { ok: null } },
    { name: 'a failure text', reply: async () => ({ error: '未知命令：x' }), outcome: { error: '未知命令：x' } },
    { name: 'an envelope as JSON text', reply: async () => '{"ok":true}', outcome: { ok: true } },
    { name: 'a rejected message', reply: () => Promise.reject(new Error('页面已关闭')), outcome: { error: '页面已关闭' } },
    { name: 'no envelope', reply: async () => 42, outcome: { error: '桌面服务返回了无法识别的应答。' } },
  ])('turns $name into an outcome', async ({ reply, outcome }) => {
    shell(reply);
    expect(await invoke('x')).toEqual(outcome);
  });

  it('knows the window it runs in, and that a plain browser is no shell', () => {
    shell(async () => null, { label: 'captions', platform: 'linux' });
    expect(shellInfo()).toEqual({ label: 'captions', platform: 'linux' });
    vi.stubGlobal('window', {});
    expect(shellInfo()).toBeNull();
  });
});
