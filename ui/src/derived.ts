import type { LineLatency, Preferences, RunDelay, Snapshot, SteadySnapshot } from './types';

// Used until the first snapshot arrives.
export const fallbackPreferences: Preferences = {
  sourceLanguage: 'zh',
  targetLanguage: 'en',
  glossary: [],
  voiceId: '',
  talkMode: 'continuous',
};

export function isHold(preferences: Preferences): boolean {
  return preferences.talkMode === 'hold';
}

// Settings stay frozen while anything is capturing, listening or playing.
export function isLocked(snapshot: SteadySnapshot): boolean {
  return snapshot.listening || snapshot.requesting || snapshot.peerStatus !== '' || snapshot.testingOutput;
}

export function presentOutput(snapshot: SteadySnapshot) {
  return snapshot.outputId === '' ? undefined : snapshot.outputs.find((device) => device.id === snapshot.outputId);
}

// Fills members an older or partial answer may lack, so views can read them plainly.
export function normalizeSnapshot(raw: Record<string, unknown>, previous: Preferences): Snapshot {
  const text = (name: string) => (typeof raw[name] === 'string' ? (raw[name] as string) : '');
  const flag = (name: string) => raw[name] === true;
  const list = <T>(name: string) => (Array.isArray(raw[name]) ? (raw[name] as T[]) : []);
  return {
    platform: text('platform'),
    accepted: flag('accepted'),
    preferences: readPreferences(raw.preferences) ?? previous,
    lines: list('lines'),
    draft: text('draft'),
    peerDraft: text('peerDraft'),
    listening: flag('listening'),
    requesting: flag('requesting'),
    level: typeof raw.level === 'number' ? raw.level : 0,
    muted: flag('muted'),
    manuallyMuted: flag('manuallyMuted'),
    testingOutput: flag('testingOutput'),
    inputs: list('inputs'),
    outputs: list('outputs'),
    inputId: text('inputId'),
    outputId: text('outputId'),
    peerAppId: text('peerAppId'),
    peerStatus: text('peerStatus'),
    notice: text('notice'),
    pttHotkey: flag('pttHotkey'),
    runDelay: readRunDelay(raw.runDelay),
  };
}

const isCount = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value) && value >= 0;

// An answer without the member (an older core) reads as no run yet.
function readRunDelay(value: unknown): RunDelay {
  const record = value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const last = record.last as Partial<LineLatency> | undefined;
  return {
    running: record.running === true,
    sentences: isCount(record.sentences) ? record.sentences : 0,
    ...(isCount(record.medianMs) ? { medianMs: record.medianMs } : {}),
    ...(last && typeof last === 'object' && isCount(last.delayMs) ? { last: last as LineLatency } : {}),
  };
}

export function readPreferences(value: unknown): Preferences | undefined {
  if (!value || typeof value !== 'object') return undefined;
  const record = value as Record<string, unknown>;
  const glossary = Array.isArray(record.glossary) ? record.glossary.filter(isEntry) : [];
  return {
    sourceLanguage: typeof record.sourceLanguage === 'string' ? record.sourceLanguage : fallbackPreferences.sourceLanguage,
    targetLanguage: typeof record.targetLanguage === 'string' ? record.targetLanguage : fallbackPreferences.targetLanguage,
    glossary,
    voiceId: typeof record.voiceId === 'string' ? record.voiceId : '',
    talkMode: record.talkMode === 'hold' ? 'hold' : 'continuous',
  };
}

export function isEntry(value: unknown): value is { source: string; target: string } {
  return (
    !!value &&
    typeof value === 'object' &&
    typeof (value as Record<string, unknown>).source === 'string' &&
    typeof (value as Record<string, unknown>).target === 'string'
  );
}
