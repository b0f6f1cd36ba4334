import { describe, expect, it } from 'vitest';
import { capitalizeFirst, flagOf, languageName, matchesLanguage, pickerOrder, shortCode } from '../../src/languages';

const option = (code: string, name: string, nativeName: string, englishName: string) => ({ code, name, nativeName, englishName });
const french = option('fr', '法语', 'Français', 'French');

describe('language names and flags', () => {
  it.each([
    ['zh', '中文'],
    ['en', '英语'],
    ['qq', 'qq'],
    ['not a tag', 'not a tag'],
  ])('%s is called %s', (code, name) => {
    expect(languageName(code)).toBe(name);
  });

  it.each([
    ['en', '🇺🇸'],
    ['zh', '🇨🇳'],
    ['pt-BR', '🇧🇷'],
    ['***', '🌐'],
  ])('%s flies %s', (code, flag) => {
    expect(flagOf(code)).toBe(flag);
  });

  it('shows the upper-cased code before "-" and the native name capitalised', () => {
    expect(shortCode('pt-BR')).toBe('PT');
    expect(capitalizeFirst('čeština')).toBe('Čeština');
  });
});

describe('language picker', () => {
  it('puts the common languages first, then keeps the list order', () => {
    const list = ['it', 'zh', 'ko', 'en', 'hi'].map((code) => option(code, code, code, code));
    expect(pickerOrder(list).map((entry) => entry.code)).toEqual(['en', 'zh', 'hi', 'it', 'ko']);
  });

  it.each(['FR', 'francais', 'FRANÇ', '法', 'french', '  fren '])('finds French by %j', (query) => {
    expect(matchesLanguage(french, query)).toBe(true);
  });

  it('does not match unrelated text', () => {
    expect(matchesLanguage(french, 'deutsch')).toBe(false);
  });
});
