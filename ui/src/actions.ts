import type { Answered, StudioChannel } from './channel';
import { type LibraryStore, storedChoice } from './glossary';
import { pairAfterChoice, type Side, withPair } from './languageChange';

// Shared by the dock's pickers and the translation view.
export function chooseLanguage(channel: StudioChannel, store: LibraryStore, side: Side, code: string): Promise<Answered> {
  return channel.trySavePreferences((current) =>
    withPair(current, pairAfterChoice(current, side, code), (source, target) => storedChoice(store, source, target)),
  );
}

export function swapLanguages(channel: StudioChannel, store: LibraryStore): Promise<Answered> {
  return channel.trySavePreferences((current) =>
    withPair(current, [current.targetLanguage, current.sourceLanguage], (source, target) => storedChoice(store, source, target)),
  );
}
