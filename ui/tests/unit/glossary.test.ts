import { execFileSync } from 'node:child_process';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  type Library,
  libraryStore,
  presets,
  readLibraries,
  ROWS_MAX,
  savedAfterChoice,
  savedAfterEdit,
  selectedLibrary,
  shownLibraries,
  storedChoice,
  TERM_MAX,
  validateDraft,
  writeLibraries,
} from '../../src/glossary';

function memoryStore(entries: Record<string, string> = {}) {
  const items = new Map(Object.entries(entries));
  return { getItem: (key: string) => items.get(key) ?? null, setItem: (key: string, value: string) => void items.set(key, value), items };
}

const KEY = 'parlox.glossaries.v1.zh.en';
const trade: Library = { id: 'lib-1', name: '展会', terms: [{ source: '展位', target: 'booth' }] };

describe('reading libraries', () => {
  it.each([
    { stored: undefined, names: [] },
    { stored: '{not json', names: [] },
    { stored: '{"id":"x"}', names: [] },
    {
      stored: JSON.stringify([
        trade,
        { id: 'broken', name: '缺词条' },
        { id: 'bad-term', name: '坏词条', terms: [{ source: 1, target: 'x' }] },
        { id: 'lib-2', name: '第二', terms: [] },
      ]),
      names: ['展会', '第二'],
    },
  ])('keeps only well-formed libraries from $stored', ({ stored, names }) => {
    const store = memoryStore(stored === undefined ? {} : { [KEY]: stored });
    expect(readLibraries(store, 'zh', 'en').map((library) => library.name)).toEqual(names);
  });

  it('writes the list and the selection under the pair', () => {
    const store = memoryStore();
    writeLibraries(store, 'zh', 'en', [trade], 'lib-1');
    expect(JSON.parse(store.items.get(KEY)!)).toEqual([trade]);
    expect(store.items.get(`${KEY}.selected`)).toBe('lib-1');
  });
});

describe('storage refused by the web view', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('keeps the libraries in memory instead', () => {
    vi.stubGlobal('window', {
      get localStorage(): Storage {
        throw new Error('SecurityError');
      },
    });
    const store = libraryStore();
    writeLibraries(store, 'zh', 'en', [trade], 'lib-1');
    expect(readLibraries(store, 'zh', 'en')).toEqual([trade]);
  });
});

describe('presets', () => {
  it.each([
    ['zh', 'en', '起订量', 'minimum order quantity'],
    ['en', 'zh', 'minimum order quantity', '起订量'],
  ])('%s → %s starts with the trade pair in that direction', (source, target, first, translation) => {
    const [trade] = presets(source, target);
    expect(trade).toMatchObject({ id: 'preset-外贸直播', name: '外贸直播' });
    expect(trade!.terms[0]).toEqual({ source: first, target: translation });
    expect(presets(source, target).map((library) => library.name)).toEqual(['外贸直播', '办公', '游戏']);
  });

  it('exist only between Chinese and English', () => {
    expect(presets('zh', 'ja')).toEqual([]);
  });
});

describe('libraries shown and selected', () => {
  const glossary = [{ source: '展位', target: 'booth' }];

  it('lists saved libraries, the glossary in use when it matches none, then unsaved presets', () => {
    const savedPreset = { ...presets('zh', 'en')[1]!, name: '办公（改）' };
    const own = [{ source: '直播间', target: 'live room' }];
    expect(shownLibraries([savedPreset], 'zh', 'en', own).map((library) => library.id)).toEqual([
      'preset-办公',
      'active',
      'preset-外贸直播',
      'preset-游戏',
    ]);
    expect(shownLibraries([trade], 'zh', 'en', glossary).map((library) => library.id)).not.toContain('active');
  });

  it.each([
    { name: 'the stored id when its terms match', stored: 'lib-2', expected: 'lib-2' },
    { name: 'else the first library with equal terms', stored: 'lib-3', expected: 'lib-1' },
    { name: 'else none', stored: '', glossary: [{ source: '展位', target: 'stand' }], expected: undefined },
    {
      name: 'terms must match in order and exactly',
      stored: 'lib-1',
      glossary: [{ source: '展位 ', target: 'booth' }],
      expected: undefined,
    },
  ])('selects $name', ({ stored, expected, ...rest }) => {
    const libraries = [trade, { ...trade, id: 'lib-2', name: '副本' }, { id: 'lib-3', name: '别的', terms: [] }];
    expect(selectedLibrary(libraries, stored, rest.glossary ?? glossary)?.id).toBe(expected);
  });

  it('a pair starts with its stored choice, presets included', () => {
    const store = memoryStore({ 'parlox.glossaries.v1.en.zh.selected': 'preset-游戏', [`${KEY}.selected`]: 'gone' });
    expect(storedChoice(store, 'en', 'zh')[0]).toEqual({ source: 'team fight', target: '团战' });
    expect(storedChoice(store, 'zh', 'en')).toEqual([]);
    expect(storedChoice(store, 'ja', 'en')).toEqual([]);
  });

  it('a chosen preset joins the saved list once; an edit replaces its library', () => {
    const preset = presets('zh', 'en')[0]!;
    expect(savedAfterChoice([trade], preset)).toEqual([trade, preset]);
    expect(savedAfterChoice([trade, preset], preset)).toEqual([trade, preset]);
    expect(savedAfterChoice([trade], undefined)).toEqual([trade]);
    const renamed = { ...trade, name: '展会 2026' };
    expect(savedAfterEdit([trade, preset], renamed)).toEqual([renamed, preset]);
  });
});

describe('editor checks', () => {
  const others: Library[] = [trade, { id: 'preset-办公', name: '办公', terms: [] }];
  const rows = (...pairs: [string, string][]) => pairs.map(([source, target]) => ({ source, target }));

  it.each([
    { name: 'blank name', draft: { id: '', name: '  ', rows: rows(['a', 'b']) }, error: '请填写库名，以及每个词条的原词和译法。' },
    { name: 'no rows', draft: { id: '', name: '新库', rows: [] }, error: '请填写库名，以及每个词条的原词和译法。' },
    { name: 'blank term', draft: { id: '', name: '新库', rows: rows(['a', ' ']) }, error: '请填写库名，以及每个词条的原词和译法。' },
    { name: 'name of another library', draft: { id: '', name: ' 展会 ', rows: rows(['a', 'b']) }, error: '已有同名术语库。' },
    {
      name: 'sources equal ignoring case',
      draft: { id: '', name: '新库', rows: rows(['OBS', '推流软件'], ['obs ', '直播软件']) },
      error: '同一库里的原词和译法都需唯一，以便反向听译。',
    },
    {
      name: 'targets equal ignoring case',
      draft: { id: '', name: '新库', rows: rows(['推流', 'Stream'], ['串流', 'stream']) },
      error: '同一库里的原词和译法都需唯一，以便反向听译。',
    },
    // Full lower-casing, as the core folds: Σ and σ are one letter.
    {
      name: 'Greek capitals fold',
      draft: { id: '', name: '新库', rows: rows(['ΣΟΦΙΑ', 'a'], ['σοφια', 'b']) },
      error: '同一库里的原词和译法都需唯一，以便反向听译。',
    },
  ])('refuses $name', ({ draft, error }) => {
    expect(validateDraft(draft, others)).toEqual({ error });
  });

  it('keeps its own name and trims every term', () => {
    const checked = validateDraft({ id: 'lib-1', name: ' 展会 ', rows: rows([' 展位 ', ' booth'], ['ß', 'ss']) }, others);
    expect(checked).toEqual({ library: { id: 'lib-1', name: '展会', terms: rows(['展位', 'booth'], ['ß', 'ss']) } });
  });
});

// The editor stops at the core's limits before anything is sent; CTest gives the program
// that prints them.
describe('the editor limits', () => {
  const printer = process.env.PARLOX_GLOSSARY_LIMITS;
  it.skipIf(!printer)("are the core's", () => {
    const core = JSON.parse(execFileSync(printer!, { encoding: 'utf8' })) as { entries: number; termChars: number };
    expect({ entries: ROWS_MAX, termChars: TERM_MAX }).toEqual(core);
  });
});
