// A scripted desktop shell for the page tests. `installFakeShell` runs inside the page
// before any of its scripts (through addInitScript) and answers the commands the way the
// desktop core does, over the same protocol ({id, command, args} answered with the id),
// from state that the tests change with page.evaluate.

export interface FakeShellOptions {
  label: string;
  platform: string;
}

export type Reply = { ok: unknown } | { error: string };

export interface FakeShell {
  calls: { command: string; args: Record<string, unknown> }[];
  snapshot: Record<string, unknown>;
  // How many refreshes were answered "unchanged".
  unchanged: number;
  // Overrides by command name, or by "studio:<action>" for studio actions.
  handlers: Record<string, (args: Record<string, unknown>) => Reply | Promise<Reply>>;
  studioActions(): string[];
  // The names it answers: the commands, and the studio's actions.
  surface: { commands: string[]; actions: string[] };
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
    runDelay: { running: false, sentences: 0 },
  };

  // Like the core, a new revision for each state the snapshot shows, whatever changed it
  // (the tests change the snapshot directly), and the revision since which the lines are
  // as they are.
  let revision = 0;
  let linesRevision = 0;
  let shown = '';
  let shownLines = '';
  const revise = () => {
    const text = JSON.stringify(shell.snapshot);
    if (text !== shown) {
      shown = text;
      revision += 1;
      const lines = JSON.stringify(shell.snapshot.lines);
      if (lines !== shownLines) {
        shownLines = lines;
        linesRevision = revision;
      }
    }
    return text;
  };
  const snapshotAnswer = (): Reply => ({ ok: { ...(JSON.parse(revise()) as Record<string, unknown>), revision } });
  // Every studio action the core knows, as the core answers it.
  const studioReplies: Record<string, (command: Record<string, unknown>) => Reply> = {
    snapshot: (command) => {
      const answer = snapshotAnswer();
      const asked = command.revision;
      if (typeof asked !== 'number' || asked < linesRevision || asked > revision) return answer;
      if (asked === revision) {
        shell.unchanged += 1;
        return { ok: { revision, unchanged: true } };
      }
      const { lines: _, ...rest } = (answer as { ok: Record<string, unknown> }).ok;
      return { ok: { ...rest, sameLines: true } };
    },
    refresh: snapshotAnswer,
    stop: snapshotAnswer,
    test_output: snapshotAnswer,
    input: snapshotAnswer,
    output: snapshotAnswer,
    peer: snapshotAnswer,
    submit: snapshotAnswer,
    speech_key: snapshotAnswer,
    language_options: () => ({ ok: languages }),
    list_apps: () => ({ ok: [{ id: '4242-1', name: 'Firefox' }] }),
    native_voices: () => ({ ok: [] }),
    speech_config: () => ({
      ok: {
        path: '/home/user/.config/com.parlox.app/config.json',
        engines: [
          { id: 'fun-asr', configured: true },
          { id: 'openai-compatible', configured: false, keyOptional: true },
          { id: 'minimax-speech', configured: false },
        ],
      },
    }),
    preferences: (command) => {
      shell.snapshot.preferences = command.preferences;
      return snapshotAnswer();
    },
    dismiss: () => {
      shell.snapshot.notice = '';
      return snapshotAnswer();
    },
    mute: () => {
      Object.assign(shell.snapshot, { muted: true, manuallyMuted: true });
      return snapshotAnswer();
    },
    unmute: () => {
      Object.assign(shell.snapshot, { muted: false, manuallyMuted: false });
      return snapshotAnswer();
    },
    listen: () => {
      shell.snapshot.listening = !shell.snapshot.listening;
      return snapshotAnswer();
    },
    ptt_down: () => {
      shell.snapshot.listening = true;
      return snapshotAnswer();
    },
    ptt_up: () => {
      shell.snapshot.listening = false;
      return snapshotAnswer();
    },
  };

  const voices = [
    { id: 'minimax:female-chengshu', name: '成熟女声' },
    { id: 'minimax:male-qn-qingse', name: '青涩青年' },
  ];
  // Every command the core knows; the studio's go through its actions.
  const commandReplies: Record<string, (args: Record<string, unknown>) => Reply> = {
    studio_command: (args) => {
      const command = (args.command ?? {}) as Record<string, unknown>;
      const reply = studioReplies[String(command.action)];
      return reply ? reply(command) : { error: '当前状态不支持此操作。' };
    },
    open_captions: () => ({ ok: null }),
    create_virtual_cable: () => ({
      ok: { id: 'parlox_virtual_cable', name: 'Parlox Virtual Cable', kind: 'render', isVirtualCable: true },
    }),
    remove_virtual_cable: () => ({ ok: null }),
    // The user closed the save dialog.
    export_captions: () => ({ ok: null }),
    overlay_url: () => ({ ok: 'http://127.0.0.1:47631/captions?token=0123456789abcdef0123456789abcdef' }),
    overlay_new_address: () => ({ ok: 'http://127.0.0.1:47631/captions?token=fedcba9876543210fedcba9876543210' }),
    voice_catalog: () => ({ ok: voices }),
    voice_refresh: () => ({ ok: voices }),
    voice_consent: () => ({ ok: { version: '2026-11-23', text: '我确认：该录音中的声音属于本人。' } }),
    // The user closed the recording dialog.
    voice_clone: () => ({ ok: null }),
    voice_save_key: () => ({ ok: null }),
    voice_clone_progress: () => ({ ok: { step: 'idle' } }),
    account_command: () => ({ ok: { state: 'unavailable' } }),
    account_configured: () => ({ ok: false }),
  };

  const shell: FakeShell = {
    calls: [],
    snapshot,
    unchanged: 0,
    handlers: {},
    studioActions: () =>
      shell.calls
        .filter((call) => call.command === 'studio_command')
        .map((call) => String((call.args.command as Record<string, unknown>).action)),
    surface: { commands: Object.keys(commandReplies), actions: Object.keys(studioReplies) },
  };

  const respond = (command: string, args: Record<string, unknown>): Reply | Promise<Reply> => {
    const studioCommand = (args.command ?? {}) as Record<string, unknown>;
    const override = shell.handlers[command === 'studio_command' ? `studio:${String(studioCommand.action)}` : command];
    if (override) return override(args);
    const reply = commandReplies[command];
    return reply ? reply(args) : { error: `未知命令：${command}` };
  };

  window.__PARLOX__ = { label, platform };
  window.__shell = shell;
  window.webkit = {
    messageHandlers: {
      parlox: {
        postMessage: async (message: unknown) => {
          const { id, command, args } = message as { id: unknown; command: string; args: Record<string, unknown> };
          shell.calls.push({ command, args });
          return { id, ...(await respond(command, args)) };
        },
      },
    },
  };
}
