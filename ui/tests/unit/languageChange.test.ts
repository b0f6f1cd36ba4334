import { describe, expect, it } from 'vitest';
import { pairAfterChoice, withPair } from '../../src/languageChange';
import type { Preferences } from '../../src/types';

const prefs: Preferences = {
  sourceLanguage: 'zh',
  targetLanguage: 'en',
  glossary: [{ source: '展位', target: 'booth' }],
  voiceId: 'system:en-1',
  talkMode: 'hold',
};

describe('language change rule', () => {
  it.each([
    ['source', 'ja', ['ja', 'en']],
    ['source', 'en', ['en', 'zh']],
    ['target', 'zh', ['en', 'zh']],
    ['target', 'fr', ['zh', 'fr']],
  ] as const)('choosing %s = %s gives %j', (side, code, pair) => {
    expect(pairAfterChoice(prefs, side, code)).toEqual(pair);
  });

  it('takes the new pair’s glossary and drops a system voice when the target changes', () => {
    const asked: string[] = [];
    const next = withPair(prefs, ['zh', 'fr'], (source, target) => {
      asked.push(`${source}.${target}`);
      return [];
    });
    expect(asked).toEqual(['zh.fr']);
    expect(next).toEqual({ ...prefs, targetLanguage: 'fr', voiceId: '', glossary: [] });
  });

  it.each([
    ['a cloud voice survives a new target', { voiceId: 'minimax:abc' }, ['zh', 'fr'], 'minimax:abc'],
    ['a system voice survives a new source', {}, ['ja', 'en'], 'system:en-1'],
  ] as const)('%s', (_, change, pair, voiceId) => {
    expect(withPair({ ...prefs, ...change }, [...pair], () => [])?.voiceId).toBe(voiceId);
  });

  it('saves nothing when the pair stays', () => {
    expect(withPair(prefs, ['zh', 'en'], () => [])).toBeUndefined();
  });
});
