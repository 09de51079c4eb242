import { act, cleanup, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LOCALE_STORE_KEY, type LocaleCode, type LocalePreference } from '../languages';
import { I18nProvider, useI18n, useTranslation, type PreferenceStore } from '../provider';
import { translate, type Table, type TranslationKey } from '../translate';

// A store holding one stored preference, recording what is written.
function memoryStore(stored: string | null = null) {
  const saves: [string, string][] = [];
  const store: PreferenceStore = {
    load: (key) => (key === LOCALE_STORE_KEY ? stored : null),
    save: (key, value) => void saves.push([key, value]),
  };
  return { store, saves };
}

// Table loads the test settles by hand, in any order.
function manualLoader() {
  const pending: { code: LocaleCode; resolve(table: Table): void; reject(error: Error): void }[] = [];
  const load = vi.fn(
    (code: LocaleCode) => new Promise<Table>((resolve, reject) => void pending.push({ code, resolve, reject })),
  );
  const settle = async (code: LocaleCode, table: Table | Error) => {
    const index = pending.findIndex((entry) => entry.code === code);
    const [entry] = pending.splice(index, 1);
    await act(async () => (table instanceof Error ? entry?.reject(table) : entry?.resolve(table)));
  };
  return { load, settle };
}

let choose: (value: LocalePreference) => void = () => undefined;

function Probe() {
  const { locale, preference, direction, setPreference, t } = useI18n();
  choose = setPreference;
  const texts = [
    t('common.cancel'),
    t('app.updateVersion', { version: '2.12.2' }),
    t('app.updateVersion'),
    t('nav.nowhere' as TranslationKey),
  ];
  return <p data-testid="probe">{[locale, preference, direction, ...texts].join(' | ')}</p>;
}

const probe = () => screen.getByTestId('probe').textContent;
const german: Table = { 'common.cancel': 'Abbrechen', 'app.updateVersion': 'Version {{version}} (de)' };
const systemLanguages = (languages: string[]) => vi.spyOn(navigator, 'languages', 'get').mockReturnValue(languages);

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  document.documentElement.removeAttribute('lang');
  document.documentElement.removeAttribute('dir');
  document.body.removeAttribute('dir');
});

describe('translate', () => {
  it.each([
    ['the table text', { 'common.cancel': 'Abbrechen' }, 'common.cancel', undefined, 'Abbrechen'],
    ['English for a key the table lacks', {}, 'common.cancel', undefined, 'Cancel'],
    ['the key for a key missing everywhere', {}, 'nav.nowhere', undefined, 'nav.nowhere'],
    ['the key for a name only the object prototype has', {}, 'constructor', undefined, 'constructor'],
    ['values put in, missing ones kept', {}, 'engine.downloadedOf', { downloaded: '1.2 GB' }, '1.2 GB of {{total}}'],
    ['numbers as text', { x: '{{n}}/{{n}} {{m}}' }, 'x', { n: 15, m: 0 }, '15/15 0'],
    ['no parameters, placeholders as written', {}, 'app.updateVersion', undefined, 'Version {{version}}'],
  ])('gives %s', (_case, table: Table, key, params, text) => {
    expect(translate(table, key, params)).toBe(text);
  });
});

describe('plural forms', () => {
  const tables = import.meta.glob<Table>('../tables/{ru,ar,fr,ja}.json', { eager: true, import: 'default' });
  const table = (code: string) => tables[`../tables/${code}.json`];
  const counted = (code: string, count: number) => translate(table(code), 'soundboard.soundCount', { count }, code);

  it.each([
    ['ru', [1, 2, 5, 21], ['1 звук', '2 звука', '5 звуков', '21 звук']],
    ['ar', [0, 1, 2, 3, 11, 100], ['لا مقاطع', 'مقطع واحد', 'مقطعان', '3 مقاطع', '11 مقطعًا', '100 مقطع']],
    ['fr', [0, 1, 2], ['0 son', '1 son', '2 sons']],
    ['ja', [0, 1, 2, 21], ['0 個のサウンド', '1 個のサウンド', '2 個のサウンド', '21 個のサウンド']],
  ])('%s picks the form of each count', (code, counts, texts) => {
    expect(counts.map((count) => counted(code, count))).toEqual(texts);
  });

  it('falls back to the plain text, then to English in its own forms', () => {
    const german: Table = { 'soundboard.soundCount': '{{count}} Sounds' };
    expect(translate(german, 'soundboard.soundCount', { count: 1 }, 'de')).toBe('1 Sounds');
    expect(translate({}, 'soundboard.soundCount', { count: 1 }, 'ru')).toBe('1 sound');
    expect(translate({}, 'soundboard.soundCount', { count: 2 }, 'ru')).toBe('2 sounds');
    // Only a number chooses a form.
    expect(translate(table('ru'), 'soundboard.soundCount', { count: '1' }, 'ru')).toBe('1 звука');
  });
});

describe('I18nProvider', () => {
  beforeEach(() => void systemLanguages(['de-DE', 'en']));

  it('shows English at once, then the loaded table, falling back to English and then to the key', async () => {
    const { load, settle } = manualLoader();
    render(
      <I18nProvider store={memoryStore().store} loadTable={load}>
        <Probe />
      </I18nProvider>,
    );
    expect(probe()).toBe('de | system | ltr | Cancel | Version 2.12.2 | Version {{version}} | nav.nowhere');
    expect(load).toHaveBeenCalledWith('de');

    await settle('de', german);
    expect(probe()).toBe(
      'de | system | ltr | Abbrechen | Version 2.12.2 (de) | Version {{version}} (de) | nav.nowhere',
    );
  });

  it('keeps English when the table fails to load', async () => {
    const { load, settle } = manualLoader();
    render(
      <I18nProvider store={memoryStore('fr').store} loadTable={load}>
        <Probe />
      </I18nProvider>,
    );
    await settle('fr', new Error('offline'));
    expect(probe()).toBe('fr | fr | ltr | Cancel | Version 2.12.2 | Version {{version}} | nav.nowhere');
  });

  it('prefers a stored language over the system ones and stores a new choice', async () => {
    const { store, saves } = memoryStore('ja');
    const { load } = manualLoader();
    render(
      <I18nProvider store={store} loadTable={load}>
        <Probe />
      </I18nProvider>,
    );
    expect(probe()).toMatch(/^ja \| ja \| ltr \| Cancel/);

    act(() => choose('system'));
    expect(probe()).toMatch(/^de \| system \| ltr/);
    act(() => choose('en'));
    expect(probe()).toMatch(/^en \| en \| ltr \| Cancel/);
    expect(saves).toEqual([
      [LOCALE_STORE_KEY, 'system'],
      [LOCALE_STORE_KEY, 'en'],
    ]);
    expect(load.mock.calls).toEqual([['ja'], ['de']]);
  });

  it.each([
    ['rejects', { load: () => null, save: () => Promise.reject(new Error('disk full')) }],
    [
      'throws',
      {
        load: () => {
          throw new Error('no store');
        },
        save: () => {
          throw new Error('no store');
        },
      },
    ],
  ])('keeps a choice when the store %s', async (_case, store: PreferenceStore) => {
    render(
      <I18nProvider store={store} loadTable={manualLoader().load}>
        <Probe />
      </I18nProvider>,
    );
    expect(probe()).toMatch(/^de \| system \|/);
    await act(async () => choose('it'));
    expect(probe()).toMatch(/^it \| it \|/);
  });

  it('drops a table that arrives after the language changed again', async () => {
    const { load, settle } = manualLoader();
    render(
      <I18nProvider store={memoryStore('ja').store} loadTable={load}>
        <Probe />
      </I18nProvider>,
    );
    act(() => choose('de'));
    await settle('ja', { 'common.cancel': 'キャンセル' });
    expect(probe()).toMatch(/^de \| de \| ltr \| Cancel \|/);

    await settle('de', german);
    expect(probe()).toMatch(/^de \| de \| ltr \| Abbrechen \|/);
    act(() => choose('ja'));
    expect(load.mock.calls).toEqual([['ja'], ['de'], ['ja']]);
  });

  it('sets the language and direction of the root and the body before anything paints', () => {
    const seen: string[] = [];
    // Passive effects run after the browser paints; by then the layout must already be set.
    function Witness() {
      const { locale, setPreference } = useI18n();
      choose = setPreference;
      useEffect(() => {
        const root = document.documentElement;
        seen.push(`${locale}: ${root.lang} ${root.dir} ${document.body.dir}`);
      }, [locale]);
      return null;
    }
    render(
      <I18nProvider store={memoryStore('ar').store} loadTable={manualLoader().load}>
        <Witness />
      </I18nProvider>,
    );
    act(() => choose('he'));
    act(() => choose('en'));
    expect(seen).toEqual(['ar: ar rtl rtl', 'he: he rtl rtl', 'en: en ltr ltr']);
  });

  it('reads and writes the preference through the bridge store mirror by default', () => {
    const saveStore = vi.fn();
    const bridge = { loadStoreSync: (key: string) => (key === LOCALE_STORE_KEY ? 'he' : null), saveStore };
    Object.assign(window, { electron: bridge });
    try {
      render(
        <I18nProvider loadTable={manualLoader().load}>
          <Probe />
        </I18nProvider>,
      );
      expect(probe()).toMatch(/^he \| he \| rtl/);
      act(() => choose('system'));
      expect(saveStore).toHaveBeenCalledWith(LOCALE_STORE_KEY, 'system');
    } finally {
      delete (window as { electron?: unknown }).electron;
    }
  });
});

describe('outside the provider', () => {
  it('translates with the English table', () => {
    function Outside() {
      const t = useTranslation();
      return <p data-testid="probe">{t('app.updateVersion', { version: '2.12.2' })}</p>;
    }
    render(<Outside />);
    expect(probe()).toBe('Version 2.12.2');
  });

  it('refuses to give the provider value', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<Probe />)).toThrow('useI18n must be used inside I18nProvider.');
  });
});
