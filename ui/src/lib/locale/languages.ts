// The interface's languages, and how a stored preference or a browser language tag becomes one
// of them.

// In the order of the language list, each with the name it is listed under.
export const LANGUAGES = [
  { code: 'id', name: 'Bahasa Indonesia' },
  { code: 'de', name: 'Deutsch' },
  { code: 'en', name: 'English' },
  { code: 'es-MX', name: 'Español (México)' },
  { code: 'fr', name: 'Français' },
  { code: 'it', name: 'Italiano' },
  { code: 'nl', name: 'Nederlands' },
  { code: 'nb', name: 'Norsk' },
  { code: 'pl', name: 'Polski' },
  { code: 'pt-BR', name: 'Português (Brasil)' },
  { code: 'fi', name: 'Suomi' },
  { code: 'sv', name: 'Svenska' },
  { code: 'tr', name: 'Türkçe' },
  { code: 'el', name: 'Ελληνικά' },
  { code: 'ru', name: 'Русский' },
  { code: 'he', name: 'עברית' },
  { code: 'ar', name: 'العربية' },
  { code: 'hi', name: 'हिन्दी' },
  { code: 'th', name: 'ไทย' },
  { code: 'ko', name: '한국어' },
  { code: 'zh-CN', name: '简体中文' },
  { code: 'ja', name: '日本語' },
] as const;

export type LocaleCode = (typeof LANGUAGES)[number]['code'];
export type LocalePreference = 'system' | LocaleCode;
export type Direction = 'ltr' | 'rtl';

// The store key of the preference: "system" or a code.
export const LOCALE_STORE_KEY = 'quavora-locale-v1';

const CODES: ReadonlySet<string> = new Set(LANGUAGES.map((language) => language.code));

// Primary subtags that name a supported language under another subtag.
const ALIASES: Readonly<Record<string, LocaleCode>> = {
  es: 'es-MX',
  pt: 'pt-BR',
  zh: 'zh-CN',
  no: 'nb',
  nn: 'nb',
  iw: 'he',
  in: 'id',
};

const RTL_SUBTAGS: ReadonlySet<string> = new Set(['ar', 'fa', 'he', 'ur']);

export function isLocaleCode(value: unknown): value is LocaleCode {
  return typeof value === 'string' && CODES.has(value);
}

// A missing or unknown stored value counts as "system".
export function parsePreference(value: unknown): LocalePreference {
  return isLocaleCode(value) ? value : 'system';
}

function primarySubtag(tag: string): string {
  return (tag.split(/[-_]/, 1)[0] ?? '').trim().toLowerCase();
}

// es-ES → es-MX, zh-TW → zh-CN, xx-YY → en.
export function toLocaleCode(tag: string): LocaleCode {
  const subtag = primarySubtag(tag);
  const code = ALIASES[subtag] ?? subtag;
  return isLocaleCode(code) ? code : 'en';
}

// The first preferred language that is supported, English included; an unsupported one is
// skipped rather than turning the choice into English.
export function systemLocale(preferred: readonly string[]): LocaleCode {
  for (const tag of preferred) {
    const code = toLocaleCode(tag);
    if (code !== 'en' || primarySubtag(tag) === 'en') return code;
  }
  return 'en';
}

export function directionOf(code: string): Direction {
  return RTL_SUBTAGS.has(primarySubtag(code)) ? 'rtl' : 'ltr';
}
