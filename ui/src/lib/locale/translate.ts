// Locale tables and translation: a table maps keys such as `settings.language` to texts, which
// may hold placeholders such as `{{version}}`.
import english from './tables/en.json';

export type TranslationKey = keyof typeof english;
export type Table = Readonly<Record<string, string>>;
export type TranslationParams = Readonly<Record<string, string | number>>;
export type Translate = (key: TranslationKey, params?: TranslationParams) => string;

export const ENGLISH: Table = english;

// Matches one placeholder; the name is the first group.
export const PLACEHOLDER = /\{\{(\w+)\}\}/g;

function lookup(table: Table | undefined, key: string): string | undefined {
  if (!table || !Object.hasOwn(table, key)) return undefined;
  const text = table[key];
  return typeof text === 'string' ? text : undefined;
}

// The table's text, else the English one, else the key; placeholders without a value in
// `params` stay as written.
export function translate(table: Table | undefined, key: string, params?: TranslationParams): string {
  const text = lookup(table, key) ?? lookup(ENGLISH, key) ?? key;
  if (!params) return text;
  return text.replace(PLACEHOLDER, (placeholder, name: string) => {
    const value = Object.hasOwn(params, name) ? params[name] : undefined;
    return value === undefined ? placeholder : String(value);
  });
}

// Translation where no language has been chosen: the English table.
export const translateEnglish: Translate = (key, params) => translate(undefined, key, params);
