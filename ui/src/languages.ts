import type { LanguageOption } from './types';

const names = new Map<string, string>();
let displayNames: Intl.DisplayNames | null | undefined;

// A code's Chinese display name, or the code itself when the platform knows none.
export function languageName(code: string): string {
  let name = names.get(code);
  if (name === undefined) {
    if (displayNames === undefined) {
      try {
        displayNames = new Intl.DisplayNames(['zh-CN'], { type: 'language', fallback: 'code' });
      } catch {
        displayNames = null;
      }
    }
    try {
      name = displayNames?.of(code) ?? code;
    } catch {
      name = code; // not a well-formed language tag
    }
    names.set(code, name);
  }
  return name;
}

// The flag of the language's most likely region, as a regional-indicator pair.
export function flagOf(code: string): string {
  let region: string | undefined;
  try {
    region = new Intl.Locale(code).maximize().region;
  } catch {
    region = undefined;
  }
  if (!region || !/^[A-Z]{2}$/.test(region)) return '🌐';
  return String.fromCodePoint(...[...region].map((letter) => 0x1f1e6 + letter.charCodeAt(0) - 65));
}

export function shortCode(code: string): string {
  return code.split('-')[0]!.toUpperCase();
}

export function capitalizeFirst(text: string): string {
  const [first = '', ...rest] = [...text];
  return first.toLocaleUpperCase() + rest.join('');
}

const FIRST = ['en', 'fr', 'de', 'es', 'pt', 'zh', 'ja', 'hi'];

// The most asked-for languages first, then the rest in the core's order.
export function pickerOrder(options: LanguageOption[]): LanguageOption[] {
  const rank = (option: LanguageOption) => {
    const index = FIRST.indexOf(option.code);
    return index < 0 ? FIRST.length : index;
  };
  return options
    .map((option, index) => ({ option, index }))
    .sort((a, b) => rank(a.option) - rank(b.option) || a.index - b.index)
    .map(({ option }) => option);
}

function fold(text: string): string {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

// Matches code, names and the Chinese display name, ignoring case and diacritics.
export function matchesLanguage(option: LanguageOption, query: string): boolean {
  const wanted = fold(query.trim());
  if (wanted === '') return true;
  return [option.code, option.name, option.nativeName, languageName(option.code), option.englishName].some((text) =>
    fold(text).includes(wanted),
  );
}
