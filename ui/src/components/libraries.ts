import { useMemo, useState } from 'preact/hooks';
import type { Answered } from '../channel';
import { useConsole } from '../context';
import {
  type Library,
  readLibraries,
  readSelectedId,
  savedAfterChoice,
  savedAfterEdit,
  selectedLibrary,
  shownLibraries,
  writeLibraries,
} from '../glossary';

// The glossary libraries of the current language pair. Local storage changes only after
// the studio accepted the glossary, so it never holds a library the core refused.
export function useLibraries() {
  const { channel, state, store } = useConsole();
  const [version, setVersion] = useState(0);
  const { sourceLanguage: source, targetLanguage: target, glossary } = state.preferences;
  const saved = useMemo(() => readLibraries(store, source, target), [store, source, target, version]);
  const shown = useMemo(() => shownLibraries(saved, source, target, glossary), [saved, source, target, glossary]);
  const selected = selectedLibrary(shown, readSelectedId(store, source, target), glossary);

  const commit = async (library: Library | undefined, nextSaved: (saved: Library[]) => Library[]): Promise<Answered> => {
    const answered = await channel.trySavePreferences((current) => ({ ...current, glossary: library?.terms ?? [] }));
    if (answered.accepted) {
      writeLibraries(store, source, target, nextSaved(readLibraries(store, source, target)), library?.id ?? '');
      setVersion((v) => v + 1);
    }
    return answered;
  };

  return {
    saved,
    shown,
    selected,
    choose: (library: Library | undefined) => commit(library, (current) => savedAfterChoice(current, library)),
    saveEdited: (library: Library) => commit(library, (current) => savedAfterEdit(current, library)),
    remove: async (library: Library): Promise<Answered> => {
      const rest = (current: Library[]) => current.filter((other) => other.id !== library.id);
      if (library.id === selected?.id) return commit(undefined, rest);
      writeLibraries(store, source, target, rest(readLibraries(store, source, target)), readSelectedId(store, source, target));
      setVersion((v) => v + 1);
      return { accepted: true, error: '' };
    },
  };
}
