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

// The socket a browser's page talks over, played by the test.
class FakeSocket {
  static readonly OPEN = 1;
  static opened: FakeSocket[] = [];
  readyState = 0;
  sent: { id: number; command: string; args: Record<string, unknown> }[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event: { code: number }) => void) | null = null;

  constructor(readonly url: string) {
    FakeSocket.opened.push(this);
  }
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  open() {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.();
  }
  answer(reply: unknown) {
    this.onmessage?.({ data: JSON.stringify(reply) });
  }
  closed(code = 1006) {
    this.readyState = 3;
    this.onclose?.({ code });
  }
}

describe('bridge over the socket of a page the program served', () => {
  const page = 'http://127.0.0.1:47631/console/0123abcd/index.html?label=main&width=1130&height=740';
  let close: ReturnType<typeof vi.fn>;
  let resizeTo: ReturnType<typeof vi.fn>;

  async function served(href = page) {
    FakeSocket.opened = [];
    close = vi.fn();
    resizeTo = vi.fn();
    const url = new URL(href);
    vi.stubGlobal('window', {
      location: { href: url.href, protocol: url.protocol, search: url.search },
      close,
      resizeTo,
      innerWidth: 1000,
      innerHeight: 700,
      outerWidth: 1010,
      outerHeight: 760,
    });
    vi.stubGlobal('WebSocket', FakeSocket);
    vi.resetModules();
    return import('../../src/bridge');
  }

  it('knows the window from its address, and a page of its own is no shell', async () => {
    expect((await served()).shellInfo()).toEqual({ label: 'main', platform: '' });
    expect((await served(page.replace('label=main', 'label=captions'))).shellInfo()?.label).toBe('captions');
    expect((await served('http://127.0.0.1:5173/index.html')).shellInfo()).toBeNull();
  });

  it('opens the socket beside the page, sends once it is open and matches answers by id', async () => {
    const { invoke } = await served();
    const first = invoke('echo', { n: 1 });
    const second = invoke('echo', { n: 2 });
    const [socket] = FakeSocket.opened;
    expect(socket!.url).toBe('ws://127.0.0.1:47631/console/0123abcd/socket?label=main');
    expect(socket!.sent).toEqual([]);
    socket!.open();
    const ids = socket!.sent.map((request) => request.id);
    expect(socket!.sent.map((request) => request.args)).toEqual([{ n: 1 }, { n: 2 }]);
    socket!.answer({ id: ids[1], ok: 2 });
    socket!.answer({ id: 999, ok: 'nobody asked' });
    socket!.answer({ id: ids[0], error: '未知命令：echo' });
    expect(await Promise.all([first, second])).toEqual([{ error: '未知命令：echo' }, { ok: 2 }]);
    // Later requests go at once, on the same socket.
    void invoke('echo', { n: 3 });
    expect(socket!.sent).toHaveLength(3);
    expect(FakeSocket.opened).toHaveLength(1);
  });

  it('fails what the socket carried when it closes, and opens a new one for the next request', async () => {
    const { invoke } = await served();
    const carried = invoke('echo');
    FakeSocket.opened[0]!.open();
    FakeSocket.opened[0]!.closed();
    expect(await carried).toEqual({ error: '与桌面服务的连接已断开。' });
    expect(close).not.toHaveBeenCalled();
    void invoke('echo');
    expect(FakeSocket.opened).toHaveLength(2);
  });

  it('closes its window when the console closed', async () => {
    const { invoke } = await served();
    void invoke('echo');
    FakeSocket.opened[0]!.closed(4000);
    expect(close).toHaveBeenCalled();
  });

  it('gives its window the inner size the address asks for', async () => {
    (await served()).fitServedWindow();
    expect(resizeTo).toHaveBeenCalledWith(1140, 800);
    (await served(page.replace('&width=1130&height=740', ''))).fitServedWindow();
    expect(resizeTo).not.toHaveBeenCalled();
  });
});
