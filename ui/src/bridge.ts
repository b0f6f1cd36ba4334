// The one place that touches the desktop shell: its window label and its command handler.
// Everything else calls `invoke`, so tests can replace the shell with a scripted one.

export type Outcome<T> = { ok: T } | { error: string };

export interface ShellInfo {
  label: string;
  platform: string;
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

// Turns whatever the shell answered into an outcome. A reply that is no envelope is a
// fault of the shell, reported as a text rather than thrown at the page.
function toOutcome<T>(reply: unknown): Outcome<T> {
  // WebKitGTK hands a JSON reply over either as a value or as its text.
  if (typeof reply === 'string') {
    try {
      reply = JSON.parse(reply);
    } catch {
      return { error: '桌面服务返回了无法识别的应答。' };
    }
  }
  if (reply && typeof reply === 'object') {
    if ('error' in reply) return { error: errorText((reply as { error: unknown }).error) };
    if ('ok' in reply) return { ok: (reply as { ok: T }).ok };
  }
  return { error: '桌面服务返回了无法识别的应答。' };
}

export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<Outcome<T>> {
  const target = handler();
  if (!target) return { error: '无法连接桌面服务。' };
  try {
    return toOutcome<T>(await target.postMessage({ command, args }));
  } catch (reason) {
    return { error: errorText(reason) };
  }
}
