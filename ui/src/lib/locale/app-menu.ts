// The application menu's texts in the interface language, which the shell receives with the
// tray's labels: none until the language's table has loaded, so the menu never shows one
// language's texts under another's direction.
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
}

type MenuText = Exclude<keyof AppMenuLabels, 'language' | 'rtl'>;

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
  const texts = Object.fromEntries(
    Object.entries(KEYS).map(([name, key]) => [name, translate(table, key, undefined, language)]),
  ) as Record<MenuText, string>;
  return { language, rtl: directionOf(language) === 'rtl', ...texts };
}

// The labels of the language last asked for, once its table is at hand (English when it fails to
// load, as on the pages); `onLoaded` runs when a table arrives for the language still asked for.
export class AppMenuTexts {
  private language: LocaleCode = 'en';
  private table: Table | undefined = ENGLISH;

  constructor(
    private readonly onLoaded: () => void,
    private readonly load: (code: LocaleCode) => Promise<Table> = loadLocaleTable,
  ) {}

  labels(language: LocaleCode): AppMenuLabels | undefined {
    if (language !== this.language) {
      this.language = language;
      this.table = undefined;
      const arrived = (table: Table) => {
        if (this.language !== language) return;
        this.table = table;
        this.onLoaded();
      };
      this.load(language).then(arrived, () => arrived(ENGLISH));
    }
    return this.table && appMenuLabels(language, this.table);
  }
}
