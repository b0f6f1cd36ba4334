// Shapes of what the desktop core answers. Only the members the page reads are listed.

export type TalkMode = 'continuous' | 'hold';

export interface GlossaryEntry {
  source: string;
  target: string;
}

export interface Preferences {
  sourceLanguage: string;
  targetLanguage: string;
  glossary: GlossaryEntry[];
  voiceId: string;
  talkMode: TalkMode;
}

// How long the listener waited for a spoken sentence, in milliseconds: from its final text to
// the first sample of its speech (delayMs, the sum of the three shares after it), and the
// recogniser's share before it, from the sentence's last audio sent to its final text, when
// the recogniser said where the sentence ended.
export interface LineLatency {
  delayMs: number;
  recognitionMs?: number;
  queuedMs: number;
  translationMs: number;
  synthesisMs: number;
}

// The delays of the newest microphone run: live until the run has ended (the speech of a
// released run included), then kept until the next run starts. `last` and `medianMs` come
// with its first spoken sentence.
export interface RunDelay {
  running: boolean;
  sentences: number;
  medianMs?: number;
  last?: LineLatency;
}

export interface CaptionLine {
  id: string;
  created: number;
  source: string;
  target: string;
  sourceLanguage?: string;
  targetLanguage?: string;
  speaker: string;
  state: string;
  reason: string;
  latency?: LineLatency;
}

export interface AudioDevice {
  id: string;
  name: string;
  kind: string;
  isVirtualCable: boolean;
}

export interface Snapshot {
  platform: string;
  accepted: boolean;
  preferences: Preferences;
  lines: CaptionLine[];
  draft: string;
  peerDraft: string;
  listening: boolean;
  requesting: boolean;
  level: number;
  muted: boolean;
  manuallyMuted: boolean;
  testingOutput: boolean;
  inputs: AudioDevice[];
  outputs: AudioDevice[];
  inputId: string;
  outputId: string;
  peerAppId: string;
  peerStatus: string;
  notice: string;
  pttHotkey: boolean;
  runDelay: RunDelay;
}

// What changes with nearly every refresh of a live run.
export type LiveMember = 'level' | 'draft' | 'peerDraft' | 'lines';
export type SteadySnapshot = Omit<Snapshot, LiveMember>;

export interface LanguageOption {
  code: string;
  name: string;
  nativeName: string;
  englishName: string;
}

export interface Voice {
  id: string;
  name: string;
}

export interface AppEntry {
  id: string;
  name: string;
}

export interface Consent {
  version: string;
  text: string;
}

export interface SpeechConfig {
  path: string;
  engines: { id: string; configured: boolean; keyOptional?: boolean }[];
}

export type CloneStep = 'idle' | 'choosing' | 'checking' | 'uploading' | 'cloning';

export type AccountReply =
  | { state: 'unavailable' | 'signed_out' | 'waiting_for_browser' }
  | { state: 'signed_in'; account: { user: { id: string; email: string }; expires_at: number } };
