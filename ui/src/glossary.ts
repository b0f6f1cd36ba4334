import { isEntry } from './derived';
import type { GlossaryEntry } from './types';

export interface Library {
  id: string;
  name: string;
  terms: GlossaryEntry[];
}

export type LibraryStore = Pick<Storage, 'getItem' | 'setItem'>;

export const ACTIVE_ID = 'active';
export const NAME_MAX = 64;
// The core's limits, checked here before anything is sent; a test holds them against the core's.
export const TERM_MAX = 120;
export const ROWS_MAX = 100;

// The web view's local storage. A web view that refuses storage to the page's origin
// throws on access; the libraries then live in memory for this session instead of
// taking the console down.
export function libraryStore(): LibraryStore {
  try {
    const storage = window.localStorage;
    storage.getItem('parlox.glossaries.v1');
    return storage;
  } catch {
    const items = new Map<string, string>();
    return { getItem: (name) => items.get(name) ?? null, setItem: (name, value) => void items.set(name, value) };
  }
}

function key(source: string, target: string): string {
  return `parlox.glossaries.v1.${source}.${target}`;
}

function isLibrary(value: unknown): value is Library {
  if (!value || typeof value !== 'object') return false;
  const record = value as Record<string, unknown>;
  return typeof record.id === 'string' && typeof record.name === 'string' && Array.isArray(record.terms) && record.terms.every(isEntry);
}

export function readLibraries(store: LibraryStore, source: string, target: string): Library[] {
  try {
    const parsed: unknown = JSON.parse(store.getItem(key(source, target)) ?? '[]');
    return Array.isArray(parsed)
      ? parsed
          .filter(isLibrary)
          .map(({ id, name, terms }) => ({ id, name, terms: terms.map(({ source, target }) => ({ source, target })) }))
      : [];
  } catch {
    return [];
  }
}

export function readSelectedId(store: LibraryStore, source: string, target: string): string {
  return store.getItem(`${key(source, target)}.selected`) ?? '';
}

export function writeLibraries(store: LibraryStore, source: string, target: string, libraries: Library[], selectedId: string): void {
  store.setItem(key(source, target), JSON.stringify(libraries));
  store.setItem(`${key(source, target)}.selected`, selectedId);
}

const PRESETS: [string, [string, string][]][] = [
  [
    '外贸直播',
    [
      ['起订量', 'minimum order quantity'],
      ['交货期', 'lead time'],
      ['样品费', 'sample fee'],
    ],
  ],
  [
    '办公',
    [
      ['会议纪要', 'meeting minutes'],
      ['行动项', 'action item'],
      ['负责人', 'owner'],
    ],
  ],
  [
    '游戏',
    [
      ['团战', 'team fight'],
      ['冷却时间', 'cooldown'],
      ['复活点', 'respawn point'],
    ],
  ],
];

// Starter libraries exist only between Chinese and English.
export function presets(source: string, target: string): Library[] {
  const reversed = source === 'en' && target === 'zh';
  if (!reversed && !(source === 'zh' && target === 'en')) return [];
  return PRESETS.map(([name, pairs]) => ({
    id: `preset-${name}`,
    name,
    terms: pairs.map(([zh, en]) => (reversed ? { source: en, target: zh } : { source: zh, target: en })),
  }));
}

export function sameTerms(a: GlossaryEntry[], b: GlossaryEntry[]): boolean {
  return a.length === b.length && a.every((entry, i) => entry.source === b[i]!.source && entry.target === b[i]!.target);
}

// Saved libraries, the glossary in use when it matches none of them, then unsaved presets.
export function shownLibraries(saved: Library[], source: string, target: string, glossary: GlossaryEntry[]): Library[] {
  const shown = [...saved];
  if (glossary.length > 0 && !saved.some((library) => sameTerms(library.terms, glossary))) {
    shown.push({ id: ACTIVE_ID, name: '当前术语库', terms: glossary });
  }
  const savedIds = new Set(saved.map((library) => library.id));
  return shown.concat(presets(source, target).filter((preset) => !savedIds.has(preset.id)));
}

export function selectedLibrary(libraries: Library[], storedId: string, glossary: GlossaryEntry[]): Library | undefined {
  const stored = libraries.find((library) => library.id === storedId);
  if (stored && sameTerms(stored.terms, glossary)) return stored;
  return libraries.find((library) => sameTerms(library.terms, glossary));
}

// The glossary a language pair starts with: its stored choice, presets included.
export function storedChoice(store: LibraryStore, source: string, target: string): GlossaryEntry[] {
  const id = readSelectedId(store, source, target);
  if (id === '') return [];
  const saved = readLibraries(store, source, target);
  const all = saved.concat(presets(source, target).filter((preset) => !saved.some((library) => library.id === preset.id)));
  return all.find((library) => library.id === id)?.terms ?? [];
}

// The saved list after choosing a library that the studio accepted: a chosen preset
// becomes a saved library of its own.
export function savedAfterChoice(saved: Library[], chosen: Library | undefined): Library[] {
  if (!chosen || !chosen.id.startsWith('preset-') || saved.some((library) => library.id === chosen.id)) return saved;
  return [...saved, chosen];
}

// The saved list after an edited library was accepted: it replaces its old version.
export function savedAfterEdit(saved: Library[], edited: Library): Library[] {
  const index = saved.findIndex((library) => library.id === edited.id);
  return index < 0 ? [...saved, edited] : saved.map((library, i) => (i === index ? edited : library));
}

export interface EditorDraft {
  id: string;
  name: string;
  rows: GlossaryEntry[];
}

// Must fold the way the core does (full lower-casing of the trimmed text), or the page
// would offer a library the studio then refuses.
function folded(text: string): string {
  return text.toLowerCase();
}

function hasRepeat(values: string[]): boolean {
  return new Set(values.map(folded)).size !== values.length;
}

// Checks an edited library against the others of the pair; answers the cleaned library
// or the text to show.
export function validateDraft(draft: EditorDraft, others: Library[]): { library: Library } | { error: string } {
  const name = draft.name.trim();
  const terms = draft.rows.map(({ source, target }) => ({ source: source.trim(), target: target.trim() }));
  if (name === '' || terms.length === 0 || terms.some((entry) => entry.source === '' || entry.target === '')) {
    return { error: '请填写库名，以及每个词条的原词和译法。' };
  }
  if (others.some((library) => library.id !== draft.id && library.name.trim() === name)) {
    return { error: '已有同名术语库。' };
  }
  if (hasRepeat(terms.map((entry) => entry.source)) || hasRepeat(terms.map((entry) => entry.target))) {
    return { error: '同一库里的原词和译法都需唯一，以便反向听译。' };
  }
  return { library: { id: draft.id, name, terms } };
}

export function newLibraryId(): string {
  return `lib-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
}
