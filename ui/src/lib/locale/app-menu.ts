// The application menu's and the About dialog's texts in the interface language, which the shell
// receives with the tray's labels, and the table they come from.
import { directionOf, parsePreference, systemLocale, type LocaleCode } from './languages';
import { loadLocaleTable } from './tables';
import { ENGLISH, translate, type Table, type TranslationKey } from './translate';

export interface AppMenuLabels {
  language: LocaleCode;
  rtl: boolean;
  about: string;
  checkForUpdates: string;
  hide: string;
  quit: string;
  edit: string;
  undo: string;
  redo: string;
  cut: string;
  copy: string;
  paste: string;
  selectAll: string;
  // The About dialog: the line under the product's name, the notices' button and window title,
  // the notices window's Close, and the licence's two sentences (the second links to it).
  aboutDialog: { tagline: string; notices: string; close: string; warranty: string; licence: string };
}

type MenuText = Exclude<keyof AppMenuLabels, 'language' | 'rtl' | 'aboutDialog'>;

const KEYS: Readonly<Record<MenuText, TranslationKey>> = {
  about: 'menu.about',
  checkForUpdates: 'menu.checkForUpdates',
  hide: 'menu.hide',
  quit: 'menu.quit',
  edit: 'menu.edit',
  undo: 'menu.undo',
  redo: 'menu.redo',
  cut: 'menu.cut',
  copy: 'menu.copy',
  paste: 'menu.paste',
  selectAll: 'menu.selectAll',
};

// The stored preference's language, or for "system" the first of the system's languages the
// interface speaks, as the locale provider picks it.
export function interfaceLanguage(stored: string | null, system: readonly string[]): LocaleCode {
  const preference = parsePreference(stored);
  return preference === 'system' ? systemLocale(system) : preference;
}

export function appMenuLabels(language: LocaleCode, table: Table): AppMenuLabels {
  const text = (key: TranslationKey) => translate(table, key, undefined, language);
  const texts = Object.fromEntries(Object.entries(KEYS).map(([name, key]) => [name, text(key)])) as Record<
    MenuText,
    string
  >;
  return {
    language,
    rtl: directionOf(language) === 'rtl',
    ...texts,
    aboutDialog: {
      tagline: text('about.tagline'),
      notices: text('about.notices'),
      close: text('common.close'),
      warranty: text('about.warranty'),
      licence: text('about.licence'),
    },
  };
}

// The table of the language last asked for, for the texts the shell shows outside the pages;
// English when it fails to load, as on the pages.
export class InterfaceTables {
  private language: LocaleCode = 'en';
  private table: Table | undefined = ENGLISH;
  private loading: Promise<Table> = Promise.resolve(ENGLISH);

  constructor(private readonly load: (code: LocaleCode) => Promise<Table> = loadLocaleTable) {}

  // The table itself once it has loaded, else the promise of it.
  of(language: LocaleCode): Table | Promise<Table> {
    if (language !== this.language) {
      this.language = language;
      this.table = undefined;
      this.loading = this.load(language)
        .catch(() => ENGLISH)
        .then((table) => {
          if (this.language === language) this.table = table;
          return table;
        });
    }
    return this.table ?? this.loading;
  }
}
