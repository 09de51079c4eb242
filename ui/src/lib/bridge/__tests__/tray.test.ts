import { afterEach, describe, expect, it } from 'vitest';
import { LOCALE_KEY } from '../bridge';
import { appMenuLabels } from '../../locale/app-menu';
import { LANGUAGES, type LocaleCode } from '../../locale/languages';
import { ENGLISH, type Table } from '../../locale/translate';
import { TRAY_KEYS, trayStateLabels, trayTexts } from '../tray-texts';
import { settle, setUp } from './harness';

// Texts the shell shows that a language may write as English does: a word it has taken over.
const AS_IN_ENGLISH: Readonly<Record<string, readonly string[]>> = {
  de: ['Updates'],
  nl: ['Updates', 'Later'],
  id: ['Edit'],
};

describe('tray texts', () => {
  const tables = import.meta.glob<Table>('../../locale/tables/*.json', { eager: true, import: 'default' });
  const languages = Object.entries(tables).map(([path, table]) => [path.replace(/^.*\/|\.json$/g, ''), table] as const);
  const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
  // Every text of the tray, the update dialogs, the application menu and the About dialog.
  const shellTexts = (code: LocaleCode, table: Table) => {
    const { language: _language, rtl: _rtl, aboutDialog, ...menu } = appMenuLabels(code, table);
    return { ...trayTexts(code, table), ...menu, ...aboutDialog };
  };

  it('every language has its own text for each of them, with the English placeholders', () => {
    expect(languages.map(([code]) => code).sort()).toEqual(LANGUAGES.map(({ code }) => code).sort());
    const english = shellTexts('en', ENGLISH);
    for (const [code, table] of languages) {
      for (const key of Object.values(TRAY_KEYS)) expect(Object.hasOwn(table, key), `${code}: ${key}`).toBe(true);
      for (const [name, text] of Object.entries(shellTexts(code as LocaleCode, table))) {
        const englishText = english[name as keyof typeof english];
        expect(text.trim(), `${code}.${name}`).not.toBe('');
        expect(placeholders(text), `${code}.${name}`).toEqual(placeholders(englishText));
        if (code === 'en' || text === 'OK' || AS_IN_ENGLISH[code]?.includes(text)) continue;
        expect(text, `${code}.${name} is English`).not.toBe(englishText);
      }
    }
  });

  it.each([
    ['running', 'Status: Active', 'Status: Stopping…', 'Stopping…'],
    ['starting', 'Status: Starting…', 'Status: Stopping…', 'Stopping…'],
    ['stopping', 'Status: Stopping…', 'Status: Starting…', 'Starting…'],
    ['error', 'Status: Needs Attention', 'Status: Starting…', 'Starting…'],
    ['idle', 'Status: Ready', 'Status: Starting…', 'Starting…'],
  ])('%s shows %s', (state, status, pendingStatus, pendingAction) => {
    const labels = trayStateLabels(trayTexts('en', ENGLISH), state);
    expect(labels).toMatchObject({
      status,
      pendingStatus,
      pendingAction,
      voice: 'Voice',
      start: 'Start Voice Changer',
    });
    expect(Object.keys(labels)).toEqual([
      'voice',
      'quality',
      'adaptive',
      'highQuality',
      'lowLatency',
      'monitoring',
      'status',
      'pendingStatus',
      'pendingAction',
      'start',
      'stop',
      'open',
      'quit',
    ]);
  });
});

describe('tray through the bridge', () => {
  let tearDown = async () => {};
  afterEach(() => tearDown());
  const tables = import.meta.glob<Table>('../../locale/tables/*.json', { eager: true, import: 'default' });
  const table = (code: string) => tables[`../../locale/tables/${code}.json`]!;

  // Tables that arrive when the test hands them over.
  function heldTables() {
    const pending = new Map<string, (table: Table | Error) => void>();
    const loadTable = (code: LocaleCode) =>
      new Promise<Table>((resolve, reject) => pending.set(code, (t) => (t instanceof Error ? reject(t) : resolve(t))));
    const arrive = async (code: string, answer: Table | Error = table(code)) => {
      pending.get(code)!(answer);
      await settle();
    };
    return { loadTable, arrive };
  }

  it('speaks the interface language once its table has loaded, and drops a table that comes too late', async () => {
    const { loadTable, arrive } = heldTables();
    const ctx = setUp({ systemLanguages: () => ['he-IL'], loadTable });
    tearDown = ctx.tearDown;
    const { shell, api } = ctx;
    const sent = Promise.all([
      api.setTrayVoiceChangerStatus('running'),
      api.setTrayVoiceOptions({ selectedVoiceId: 'v2', voices: [{ id: 'v2', name: 'Nova' }] }),
      api.setTrayAudioControls({ qualityMode: 'high-quality', monitorEnabled: true }),
    ]);
    await settle();
    expect(shell.calls).toEqual([]); // never one language's texts before its table is at hand
    await arrive('he');
    await sent;
    expect(shell.callsOf('set_tray_state')).toEqual([
      {
        status: 'running',
        labels: expect.objectContaining({
          status: 'מצב: פעיל',
          stop: 'עצירת משנה הקול',
          menu: expect.objectContaining({ language: 'he', rtl: true, about: 'אודות Quavora Live' }),
        }),
      },
    ]);
    shell.calls.length = 0;

    await api.saveStore(LOCALE_KEY, 'ja');
    await api.saveStore(LOCALE_KEY, 'fr');
    await arrive('fr');
    await arrive('ja');
    // Japanese was left before its table came: only French reaches the shell.
    const states = shell.callsOf('set_tray_state').map((args) => args['labels'] as Record<string, unknown>);
    expect(states).toEqual([
      expect.objectContaining({
        status: 'État\u00a0: actif',
        start: 'Démarrer le changeur de voix',
        menu: expect.objectContaining({ language: 'fr', rtl: false }),
      }),
    ]);
    expect(shell.callsOf('set_tray_voices')).toEqual([
      { selectedVoiceId: 'v2', voices: [{ id: 'v2', name: 'Nova' }], voiceLabel: 'Voix' },
    ]);
    expect(shell.callsOf('set_tray_audio_controls')).toEqual([
      {
        qualityMode: 'high-quality',
        monitorEnabled: true,
        labels: expect.objectContaining({ quality: 'Qualité', monitoring: 'M’entendre' }),
      },
    ]);

    // A table that does not load: English, as on the pages.
    shell.calls.length = 0;
    await api.saveStore(LOCALE_KEY, 'de');
    await arrive('de', new Error('offline'));
    expect(shell.callsOf('set_tray_state').at(-1)?.['labels']).toMatchObject({
      status: 'Status: Active',
      menu: { language: 'de', quit: 'Quit Quavora Live', aboutDialog: { close: 'Close' } },
    });
  });
});
