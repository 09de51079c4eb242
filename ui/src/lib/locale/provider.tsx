// The locale provider at the root of the page: picks the language from the stored preference or
// the system's languages, loads its table, sets the document's language and direction, and gives
// every screen `t`.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useState,
  type ReactNode,
} from 'react';
import {
  LOCALE_STORE_KEY,
  directionOf,
  parsePreference,
  systemLocale,
  type Direction,
  type LocaleCode,
  type LocalePreference,
} from './languages';
import { loadLocaleTable } from './tables';
import { ENGLISH, translate, translateEnglish, type Table, type Translate } from './translate';

export interface I18nValue {
  locale: LocaleCode;
  preference: LocalePreference;
  direction: Direction;
  setPreference(value: LocalePreference): void;
  t: Translate;
}

// Where the preference is kept: the bridge's store mirror in the application.
export interface PreferenceStore {
  load(key: string): string | null;
  save(key: string, value: string): unknown;
}

interface StoreMirror {
  loadStoreSync?(key: string): string | null;
  saveStore?(key: string, value: string): unknown;
}

function mirror(): StoreMirror | undefined {
  return (window as unknown as { electron?: StoreMirror }).electron;
}

// The store mirror of the bridge on `window.electron`; without a bridge nothing is kept.
const bridgeStore: PreferenceStore = {
  load: (key) => mirror()?.loadStoreSync?.(key) ?? null,
  save: (key, value) => mirror()?.saveStore?.(key, value),
};

function storedPreference(store: PreferenceStore): LocalePreference {
  try {
    return parsePreference(store.load(LOCALE_STORE_KEY));
  } catch {
    return 'system';
  }
}

// Fire and forget: a failed write leaves the choice in effect for this page.
function storePreference(store: PreferenceStore, value: LocalePreference): void {
  try {
    void Promise.resolve(store.save(LOCALE_STORE_KEY, value)).catch(() => undefined);
  } catch {
    // Same as a rejected write.
  }
}

function preferredLanguages(): readonly string[] {
  return navigator.languages?.length ? navigator.languages : [navigator.language];
}

const I18nContext = createContext<I18nValue | null>(null);

interface I18nProviderProps {
  children?: ReactNode;
  store?: PreferenceStore;
  // Must be a stable function: a new one starts the active language's load again.
  loadTable?: (code: LocaleCode) => Promise<Table>;
}

export function I18nProvider({ children, store = bridgeStore, loadTable = loadLocaleTable }: I18nProviderProps) {
  const [preference, setPreferenceState] = useState(() => storedPreference(store));
  const [system] = useState(() => systemLocale(preferredLanguages()));
  const [tables, setTables] = useState<ReadonlyMap<LocaleCode, Table>>(() => new Map([['en', ENGLISH]]));

  const locale = preference === 'system' ? system : preference;
  const direction = directionOf(locale);
  const table = tables.get(locale);

  // A layout effect runs before the browser paints the commit that changed the language.
  useLayoutEffect(() => {
    document.documentElement.lang = locale;
    document.documentElement.dir = direction;
    document.body.dir = direction;
  }, [locale, direction]);

  // Until the table arrives, or when it fails to load, texts come from English. A table that
  // arrives after the language changed again is dropped.
  useEffect(() => {
    if (table) return;
    let current = true;
    loadTable(locale).then(
      (loaded) => {
        if (current) setTables((known) => new Map(known).set(locale, loaded));
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [locale, table, loadTable]);

  const setPreference = useCallback(
    (value: LocalePreference) => {
      const next = parsePreference(value);
      setPreferenceState(next);
      storePreference(store, next);
    },
    [store],
  );

  const t = useCallback<Translate>((key, params) => translate(table, key, params, locale), [table, locale]);

  const value = useMemo(
    () => ({ locale, preference, direction, setPreference, t }),
    [locale, preference, direction, setPreference, t],
  );
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error('useI18n must be used inside I18nProvider.');
  return value;
}

// The active language; outside a provider, English.
export function useLocale(): LocaleCode {
  return useContext(I18nContext)?.locale ?? 'en';
}

// `t` of the provider; outside one (the start-up screen before the provider mounts), English.
export function useTranslation(): Translate {
  return useContext(I18nContext)?.t ?? translateEnglish;
}
