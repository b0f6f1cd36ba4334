// The one place that touches the desktop shell: its window label and the way to its
// commands. Requests follow the bridges' protocol, {id, command, args} answered by {id, ok}
// or {id, error}; a transport carries them and each answer finds its request by id. The
// page calls the typed commands of api.ts, so tests can replace the shell with a scripted one.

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

function handler(): ScriptHandler | undefined {
  return window.webkit?.messageHandlers?.parlox;
}

// Null outside the desktop shell (a plain browser shows the standalone preview).
export function shellInfo(): ShellInfo | null {
  const injected = window.__PARLOX__;
  if (!injected && !handler()) return null;
  return { label: String(injected?.label ?? 'main'), platform: String(injected?.platform ?? '') };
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

function transport(): Transport | null {
  const target = handler();
  return target ? webkitTransport(target) : null;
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
