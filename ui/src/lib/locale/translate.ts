// Locale tables and translation: a table maps keys such as `settings.language` to texts, which
// may hold placeholders such as `{{version}}`. A text with a `{{count}}` may have plural forms
// beside it, under the key followed by a plural category (`soundboard.soundCount.one`), for the
// categories where the language words it differently from the plain key.
import english from './tables/en.json';

// The keys the screens ask for; plural forms are chosen by `translate` itself.
export type TranslationKey = Exclude<keyof typeof english, `${string}.${string}.${string}`>;
export type Table = Readonly<Record<string, string>>;
export type TranslationParams = Readonly<Record<string, string | number>>;
export type Translate = (key: TranslationKey, params?: TranslationParams) => string;

export const ENGLISH: Table = english;

// Matches one placeholder; the name is the first group.
export const PLACEHOLDER = /\{\{(\w+)\}\}/g;

const pluralRules = new Map<string, Intl.PluralRules>();

// The plural category of a count in a language: "one", "few", "other" and so on.
export function pluralCategory(locale: string, count: number): Intl.LDMLPluralRule {
  let rules = pluralRules.get(locale);
  if (!rules) {
    rules = new Intl.PluralRules(locale);
    pluralRules.set(locale, rules);
  }
  return rules.select(count);
}

function lookup(table: Table | undefined, key: string): string | undefined {
  if (!table || !Object.hasOwn(table, key)) return undefined;
  const text = table[key];
  return typeof text === 'string' ? text : undefined;
}

// The table's text in the form a numeric `count` asks for, else its plain text.
function lookupCounted(table: Table | undefined, key: string, locale: string, count: unknown): string | undefined {
  const form =
    typeof count === 'number' && Number.isFinite(count)
      ? lookup(table, `${key}.${pluralCategory(locale, count)}`)
      : undefined;
  return form ?? lookup(table, key);
}

// The table's text (in the plural form of `params.count` when it is a number), else the English
// one, else the key; placeholders without a value in `params` stay as written.
export function translate(table: Table | undefined, key: string, params?: TranslationParams, locale = 'en'): string {
  const count = params?.['count'];
  const text = lookupCounted(table, key, locale, count) ?? lookupCounted(ENGLISH, key, 'en', count) ?? key;
  if (!params) return text;
  return text.replace(PLACEHOLDER, (placeholder, name: string) => {
    const value = Object.hasOwn(params, name) ? params[name] : undefined;
    return value === undefined ? placeholder : String(value);
  });
}

// Translation where no language has been chosen: the English table.
export const translateEnglish: Translate = (key, params) => translate(undefined, key, params);
