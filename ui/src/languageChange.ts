import type { GlossaryEntry, Preferences } from './types';

export type Side = 'source' | 'target';

// Choosing on one side the language of the other side swaps the pair.
export function pairAfterChoice(preferences: Preferences, side: Side, code: string): [string, string] {
  const { sourceLanguage: source, targetLanguage: target } = preferences;
  if (side === 'source') return code === target ? [target, source] : [code, target];
  return code === source ? [target, source] : [source, code];
}

// New preferences for another language pair: a system voice belongs to its target
// language, and each pair has its own glossary choice.
export function withPair(
  preferences: Preferences,
  [source, target]: [string, string],
  glossaryFor: (source: string, target: string) => GlossaryEntry[],
): Preferences | undefined {
  if (source === preferences.sourceLanguage && target === preferences.targetLanguage) return undefined;
  const voiceId = target !== preferences.targetLanguage && preferences.voiceId.startsWith('system:') ? '' : preferences.voiceId;
  return { ...preferences, sourceLanguage: source, targetLanguage: target, voiceId, glossary: glossaryFor(source, target) };
}
