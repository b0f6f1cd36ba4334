// Every command of the desktop core and every action of its studio, with what each takes and
// answers: the page reaches the core only through here. Each table below is the list of
// names and, for the type checker, the shapes; a test holds the lists against the
// program's own and the scripted shell's.
import { invoke, type Outcome } from './bridge';
import type { AccountReply, AppEntry, AudioDevice, CloneStep, Consent, LanguageOption, Preferences, SpeechConfig, Voice } from './types';

// What a command or action takes and answers; the value is empty, only its type counts.
interface Shape<Args, Answer> {
  readonly args?: Args;
  readonly answer?: Answer;
}
// No arguments.
type None = Record<never, never>;
const shape = <Args = None, Answer = null>(): Shape<Args, Answer> => ({});

type ArgsOf<S> = S extends Shape<infer Args, unknown> ? Args : never;
type AnswerOf<S> = S extends Shape<unknown, infer Answer> ? Answer : never;
// Arguments may be left out where a command takes none.
type ArgsList<S> = None extends ArgsOf<S> ? [args?: ArgsOf<S>] : [args: ArgsOf<S>];

// Studio actions answered with the snapshot, and the members they take.
const SNAPSHOT_ACTIONS = {
  // With the revision of the snapshot the page shows, the answer may be {revision, unchanged: true},
  // or the snapshot without its lines and with `sameLines` true.
  snapshot: shape<{ revision?: number }>(),
  refresh: shape(),
  dismiss: shape(),
  listen: shape(),
  stop: shape(),
  mute: shape(),
  unmute: shape(),
  test_output: shape(),
  ptt_down: shape(),
  ptt_up: shape(),
  input: shape<{ id: string }>(),
  output: shape<{ id: string }>(),
  peer: shape<{ id: string }>(),
  preferences: shape<{ preferences: Preferences }>(),
  submit: shape<{ text: string }>(),
  speech_key: shape<{ id: string; key: string }>(),
};

// Studio actions answered with a list or a record of their own.
const QUERIES = {
  speech_config: shape<None, SpeechConfig>(),
  list_apps: shape<None, AppEntry[]>(),
  language_options: shape<None, LanguageOption[]>(),
  native_voices: shape<{ language: string }, Voice[]>(),
};

type SnapshotActions = typeof SNAPSHOT_ACTIONS;
type Queries = typeof QUERIES;
export type QueryName = keyof Queries;
export type QueryArgs<A extends QueryName> = ArgsList<Queries[A]>;
export type QueryAnswer<A extends QueryName> = AnswerOf<Queries[A]>;

// A studio action whose answer is the snapshot, as the studio line sends it.
export type StudioAction = { [A in keyof SnapshotActions]: { action: A } & ArgsOf<SnapshotActions[A]> }[keyof SnapshotActions];
// Any studio action: the command object of `studio_command`.
export type StudioRequest = StudioAction | { [A in QueryName]: { action: A } & ArgsOf<Queries[A]> }[QueryName];

export type AccountAction = 'status' | 'start' | 'cancel' | 'logout';

const COMMANDS = {
  studio_command: shape<{ command: StudioRequest }, unknown>(),
  open_captions: shape(),
  create_virtual_cable: shape<None, AudioDevice>(),
  remove_virtual_cable: shape<{ id: string }>(),
  export_captions: shape<{ format: 'srt' | 'vtt' }, { path?: unknown } | null>(),
  overlay_url: shape<None, string>(),
  overlay_new_address: shape<None, string>(),
  voice_catalog: shape<None, Voice[]>(),
  voice_refresh: shape<None, Voice[]>(),
  voice_consent: shape<None, Consent>(),
  voice_clone: shape<{ consentVersion: string }, Voice | null>(),
  voice_save_key: shape<{ key: string; purpose: 'speech' | 'clone' }>(),
  voice_clone_progress: shape<None, { step: CloneStep }>(),
  account_command: shape<{ command: { action: AccountAction } }, AccountReply>(),
  account_configured: shape<None, boolean>(),
};

type Commands = typeof COMMANDS;
export type CommandName = keyof Commands;

export const COMMAND_NAMES = Object.keys(COMMANDS) as CommandName[];
export const STUDIO_ACTION_NAMES = [...Object.keys(SNAPSHOT_ACTIONS), ...Object.keys(QUERIES)] as StudioRequest['action'][];

// The answer is what the core says it is; the page still reads it defensively, since a
// fault of the core must not become one of the page.
export function call<C extends CommandName>(command: C, ...[args]: ArgsList<Commands[C]>): Promise<Outcome<AnswerOf<Commands[C]>>> {
  return invoke<AnswerOf<Commands[C]>>(command, args ?? {});
}
