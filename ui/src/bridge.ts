// The one place that touches the desktop shell: its window label and the way to its
// commands. Requests follow the bridges' protocol, {id, command, args} answered by {id, ok}
// or {id, error}; a transport carries them and each answer finds its request by id: the web
// view's message handler, or, for a page that a browser loads from the program (its address
// carries the window's label), a WebSocket beside the page. The page calls the typed
// commands of api.ts, so tests can replace the shell with a scripted one.

export type Outcome<T> = { ok: T } | { error: string };

export interface ShellInfo {
  label: string;
  platform: string;
}

interface Request {
  id: number;
  command: string;
  args: Record<string, unknown>;
}

interface ScriptHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __PARLOX__?: Partial<ShellInfo>;
    webkit?: { messageHandlers?: { parlox?: ScriptHandler } };
  }
}

const UNRECOGNISED = '桌面服务返回了无法识别的应答。';
const DISCONNECTED = '与桌面服务的连接已断开。';
// The program closes a window's socket with this code when the console closed.
const CONSOLE_CLOSED = 4000;

function handler(): ScriptHandler | undefined {
  return window.webkit?.messageHandlers?.parlox;
}

// The window's label when the program served this page to a browser.
function servedLabel(): string | null {
  const location = window.location;
  if (!location || !/^https?:$/.test(location.protocol)) return null;
  return new URLSearchParams(location.search).get('label');
}

// A browser opens a second window of a running browser at its own size, not the one the
// program asked for: the program puts the inner size it wants in the address, and the page
// takes it once at start.
export function fitServedWindow(): void {
  if (servedLabel() === null) return;
  const query = new URLSearchParams(window.location.search);
  const width = Number(query.get('width'));
  const height = Number(query.get('height'));
  if (!(width > 0 && height > 0)) return;
  window.resizeTo(width + window.outerWidth - window.innerWidth, height + window.outerHeight - window.innerHeight);
}

// Null outside the desktop shell (a plain browser shows the standalone preview).
export function shellInfo(): ShellInfo | null {
  const injected = window.__PARLOX__;
  if (injected || handler()) return { label: String(injected?.label ?? 'main'), platform: String(injected?.platform ?? '') };
  const label = servedLabel();
  return label === null ? null : { label, platform: '' };
}

function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return typeof reason === 'string' ? reason : String(reason);
}

// One answer of the protocol, or null for anything else. A reply that is no answer is a
// fault of the shell, reported as a text rather than thrown at the page.
function readAnswer(reply: unknown): { id: unknown; outcome: Outcome<unknown> } | null {
  // WebKitGTK hands a JSON reply over either as a value or as its text.
  if (typeof reply === 'string') {
    try {
      reply = JSON.parse(reply);
    } catch {
      return null;
    }
  }
  if (!reply || typeof reply !== 'object') return null;
  const { id } = reply as { id?: unknown };
  if ('error' in reply) return { id, outcome: { error: errorText((reply as { error: unknown }).error) } };
  if ('ok' in reply) return { id, outcome: { ok: (reply as { ok: unknown }).ok } };
  return null;
}

const pending = new Map<number, (outcome: Outcome<unknown>) => void>();

function settle(id: number, outcome: Outcome<unknown>): void {
  const resolve = pending.get(id);
  pending.delete(id);
  resolve?.(outcome);
}

interface Transport {
  send(request: Request): void;
}

// WebKit's message handler answers each request through the promise of its own message.
function webkitTransport(target: ScriptHandler): Transport {
  return {
    send(request) {
      target.postMessage(request).then(
        (reply) => {
          const answer = readAnswer(reply);
          settle(request.id, answer && answer.id === request.id ? answer.outcome : { error: UNRECOGNISED });
        },
        (reason: unknown) => settle(request.id, { error: errorText(reason) }),
      );
    },
  };
}

// The socket of this window, next to the page: opened on the first request and again on the
// first after it closed; requests wait for it to open. Answers come in any order. When it
// closes, the requests it carried fail; the program closing it because the console closed
// closes this window too.
function socketTransport(label: string): Transport {
  const address = new URL('socket', window.location.href);
  address.protocol = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
  address.search = new URLSearchParams({ label }).toString();
  let socket: WebSocket | null = null;
  const carried = new Set<number>();
  const waiting: Request[] = [];

  function open(): WebSocket {
    const opened = new WebSocket(address.href);
    opened.onopen = () => {
      for (const request of waiting.splice(0)) opened.send(JSON.stringify(request));
    };
    opened.onmessage = (event: MessageEvent) => {
      const answer = readAnswer(event.data);
      if (answer && typeof answer.id === 'number' && carried.delete(answer.id)) settle(answer.id, answer.outcome);
    };
    opened.onclose = (event: CloseEvent) => {
      if (socket === opened) socket = null;
      waiting.length = 0;
      for (const id of carried) settle(id, { error: DISCONNECTED });
      carried.clear();
      if (event.code === CONSOLE_CLOSED) window.close();
    };
    return opened;
  }

  return {
    send(request) {
      socket ??= open();
      carried.add(request.id);
      if (socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(request));
      else waiting.push(request);
    },
  };
}

let served: Transport | undefined;

function transport(): Transport | null {
  const target = handler();
  if (target) return webkitTransport(target);
  const label = servedLabel();
  if (label === null) return null;
  served ??= socketTransport(label);
  return served;
}

let lastId = 0;

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<Outcome<T>> {
  const carrier = transport();
  if (!carrier) return Promise.resolve({ error: '无法连接桌面服务。' });
  const request = { id: ++lastId, command, args };
  return new Promise((resolve) => {
    pending.set(request.id, resolve as (outcome: Outcome<unknown>) => void);
    try {
      carrier.send(request);
    } catch (reason) {
      settle(request.id, { error: errorText(reason) });
    }
  });
}
