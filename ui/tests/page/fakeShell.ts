// A scripted desktop shell for the page tests. `installFakeShell` runs inside the page
// before any of its scripts (through addInitScript) and answers the commands the way the
// desktop core does, from state that the tests change with page.evaluate.

export interface FakeShellOptions {
  label: string;
  platform: string;
}

export type Reply = { ok: unknown } | { error: string };

export interface FakeShell {
  calls: { command: string; args: Record<string, unknown> }[];
  snapshot: Record<string, unknown>;
  // Overrides by command name, or by "studio:<action>" for studio actions.
  handlers: Record<string, (args: Record<string, unknown>) => Reply | Promise<Reply>>;
  studioActions(): string[];
}

declare global {
  interface Window {
    __shell: FakeShell;
  }
}

export function installFakeShell({ label, platform }: FakeShellOptions): void {
  const languages = [
    ['en', 'English', 'English', '英语'],
    ['fr', 'French', 'Français', '法语'],
    ['de', 'German', 'Deutsch', '德语'],
    ['es', 'Spanish', 'Español', '西班牙语'],
    ['pt', 'Portuguese', 'Português', '葡萄牙语'],
    ['zh', 'Chinese', '中文', '中文'],
    ['ja', 'Japanese', '日本語', '日语'],
    ['hi', 'Hindi', 'हिन्दी', '印地语'],
    ['it', 'Italian', 'Italiano', '意大利语'],
    ['ko', 'Korean', '한국어', '韩语'],
    ['vi', 'Vietnamese', 'Tiếng Việt', '越南语'],
    ['th', 'Thai', 'ไทย', '泰语'],
    // Written in Adlam, which no font of the test machine draws.
    ['ff', 'Fula', '𞤆𞤵𞤂𞤢𞤪', '富拉语'],
  ].map(([code, englishName, nativeName, name]) => ({ code, name, nativeName, englishName }));

  const snapshot: Record<string, unknown> = {
    platform,
    accepted: true,
    preferences: { sourceLanguage: 'zh', targetLanguage: 'en', glossary: [], voiceId: '', talkMode: 'continuous' },
    lines: [],
    draft: '',
    peerDraft: '',
    listening: false,
    requesting: false,
    level: 0,
    muted: true,
    manuallyMuted: false,
    testingOutput: false,
    inputs: [{ id: 'mic', name: 'USB 麦克风', kind: 'capture', isVirtualCable: false }],
    outputs: [{ id: 'cable', name: 'Parlox-Cable', kind: 'render', isVirtualCable: true }],
    inputId: 'mic',
    outputId: 'cable',
    peerAppId: '',
    peerStatus: '',
    notice: '',
    queueCount: 0,
    languageStatus: '',
    preparing: false,
    globalMuted: false,
    pttHotkey: true,
  };

  const copy = () => JSON.parse(JSON.stringify(shell.snapshot)) as Record<string, unknown>;
  const studio = (command: Record<string, unknown>): Reply => {
    const action = String(command.action ?? '');
    const state = shell.snapshot;
    switch (action) {
      case 'language_options':
        return { ok: languages };
      case 'list_apps':
        return { ok: [{ id: '4242-1', name: 'Firefox' }] };
      case 'native_voices':
        return { ok: [] };
      case 'speech_config':
        return {
          ok: {
            path: '/home/user/.config/com.parlox.app/config.json',
            engines: [
              { id: 'fun-asr', configured: true },
              { id: 'minimax-speech', configured: false },
            ],
          },
        };
      case 'preferences':
        state.preferences = command.preferences;
        return { ok: copy() };
      case 'dismiss':
        state.notice = '';
        return { ok: copy() };
      case 'mute':
        state.muted = true;
        state.manuallyMuted = true;
        return { ok: copy() };
      case 'unmute':
        state.muted = false;
        state.manuallyMuted = false;
        return { ok: copy() };
      case 'listen':
        state.listening = !state.listening;
        return { ok: copy() };
      case 'ptt_down':
        state.listening = true;
        return { ok: copy() };
      case 'ptt_up':
        state.listening = false;
        return { ok: copy() };
      default:
        return { ok: copy() };
    }
  };

  const shell: FakeShell = {
    calls: [],
    snapshot,
    handlers: {},
    studioActions: () =>
      shell.calls
        .filter((call) => call.command === 'studio_command')
        .map((call) => String((call.args.command as Record<string, unknown>).action)),
  };

  const respond = (command: string, args: Record<string, unknown>): Reply | Promise<Reply> => {
    const studioCommand = (args.command ?? {}) as Record<string, unknown>;
    const override = shell.handlers[command === 'studio_command' ? `studio:${String(studioCommand.action)}` : command];
    if (override) return override(args);
    switch (command) {
      case 'studio_command':
        return studio(studioCommand);
      case 'account_configured':
        return { ok: false };
      case 'voice_catalog':
      case 'voice_refresh':
        return {
          ok: [
            { id: 'minimax:female-chengshu', name: '成熟女声' },
            { id: 'minimax:male-qn-qingse', name: '青涩青年' },
          ],
        };
      case 'voice_consent':
        return { ok: { version: '2026-11-23', text: '我确认：该录音中的声音属于本人。' } };
      case 'voice_clone_progress':
        return { ok: { step: 'idle' } };
      case 'open_captions':
      case 'voice_save_key':
        return { ok: null };
      case 'overlay_url':
        return { ok: 'http://127.0.0.1:47631/captions?token=0123456789abcdef0123456789abcdef' };
      default:
        return { error: `未知命令：${command}` };
    }
  };

  window.__PARLOX__ = { label, platform };
  window.__shell = shell;
  window.webkit = {
    messageHandlers: {
      parlox: {
        postMessage: async (message: unknown) => {
          const { command, args } = message as { command: string; args: Record<string, unknown> };
          shell.calls.push({ command, args });
          return respond(command, args);
        },
      },
    },
  };
}
