// The interface's language provider with a switch the languages test reaches from outside:
// `window.languageSwitch.use(code)` changes the language as the settings' language list does, and
// `<html data-language-ready>` names the language once its texts are on the screen (its table
// loaded and rendered; until then the screens show English).
import { useEffect, useLayoutEffect, useRef, type ReactNode } from 'react';
import { isLocaleCode, type LocaleCode } from '../../src/lib/locale/languages';
import { I18nProvider, useI18n } from '../../src/lib/locale/provider';
import { loadLocaleTable } from '../../src/lib/locale/tables';
import { ENGLISH, type Table, type TranslationKey } from '../../src/lib/locale/translate';

declare global {
  interface Window {
    languageSwitch?: { use(code: string): void };
  }
}

const loaded = new Map<LocaleCode, Table>([['en', ENGLISH]]);
const loadTracked = (code: LocaleCode) =>
  loadLocaleTable(code).then((table) => {
    loaded.set(code, table);
    return table;
  });

// A text of the table that English words differently, without placeholders: on the screen only
// once the table is in use.
function probeKey(table: Table): TranslationKey | undefined {
  return Object.keys(table).find(
    (key) => key.split('.').length === 2 && !table[key]!.includes('{{') && table[key] !== ENGLISH[key],
  ) as TranslationKey | undefined;
}

function Switch() {
  const { locale, t, setPreference } = useI18n();
  const current = useRef(locale);
  useEffect(() => {
    window.languageSwitch = {
      use: (code) => {
        if (!isLocaleCode(code)) throw new Error(`no language ${code}`);
        if (code === current.current) return;
        delete document.documentElement.dataset['languageReady'];
        setPreference(code);
      },
    };
  }, [setPreference]);
  useLayoutEffect(() => {
    current.current = locale;
    const table = loaded.get(locale);
    if (!table) return;
    const key = probeKey(table);
    if (key === undefined || t(key) === table[key]) document.documentElement.dataset['languageReady'] = locale;
  }, [locale, t]);
  return null;
}

export function SwitchableLocale({ children }: { children: ReactNode }) {
  return (
    <I18nProvider loadTable={loadTracked}>
      <Switch />
      {children}
    </I18nProvider>
  );
}
