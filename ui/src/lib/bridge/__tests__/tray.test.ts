import { afterEach, describe, expect, it, vi } from 'vitest';
import { LOCALE_KEY } from '../bridge';
import { TRAY_LANGUAGES, TRAY_TEXTS, trayLanguage, trayStateLabels } from '../tray-texts';
import { settle, setUp } from './harness';

describe('tray language', () => {
  it.each([
    ['de', ['en-US'], 'de'],
    ['zh-CN', ['de-DE'], 'zh-CN'],
    ['system', ['fr-CA', 'de'], 'fr'],
    [null, ['xx-YY', 'pt-PT'], 'pt-BR'],
    ['ja', ['ja-JP', 'ru_RU'], 'ru'],
    ['ja', ['ja-JP'], 'en'],
    ['es', ['de-AT'], 'de'],
    [null, ['es-ES'], 'es-MX'],
    [null, ['zh-TW'], 'zh-CN'],
    [null, [' AR-eg'], 'ar'],
    [null, [], 'en'],
  ])('preference %s with system %j speaks %s', (preference, system, language) => {
    expect(trayLanguage(preference, system)).toBe(language);
  });
});

describe('tray texts', () => {
  const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

  // The tray names the quality modes, hearing yourself and the pending actions as the dock does.
  const tables = import.meta.glob<Record<string, string>>('../../locale/tables/*.json', {
    eager: true,
    import: 'default',
  });
  it.each(TRAY_LANGUAGES.map((language) => [language]))('%s speaks the dock’s words', (language) => {
    const table = tables[`../../locale/tables/${language}.json`]!;
    const { adaptive, highQuality, lowLatency, monitoring, startingAction, stoppingAction } = TRAY_TEXTS[language];
    expect([adaptive, highQuality, lowLatency, monitoring, startingAction, stoppingAction]).toEqual(
      [
        'dock.adaptive',
        'dock.highQuality',
        'dock.lowLatency',
        'dock.hearYourself',
        'dock.starting',
        'dock.stopping',
      ].map((key) => table[key]),
    );
  });

  it('every language has every text, none empty, with the English placeholders', () => {
    for (const language of TRAY_LANGUAGES) {
      for (const [key, english] of Object.entries(TRAY_TEXTS.en)) {
        const text = TRAY_TEXTS[language][key as keyof typeof TRAY_TEXTS.en];
        expect(text.trim(), `${language}.${key}`).not.toBe('');
        expect(placeholders(text), `${language}.${key}`).toEqual(placeholders(english));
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
    const labels = trayStateLabels(TRAY_TEXTS.en, state);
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

  it('follows a new interface language once it is stored, and keeps the last state and choices', async () => {
    const ctx = setUp({ systemLanguages: () => ['ru-RU'] });
    tearDown = ctx.tearDown;
    const { shell, api } = ctx;
    await api.setTrayVoiceChangerStatus('running');
    await api.setTrayVoiceOptions({ selectedVoiceId: 'v2', voices: [{ id: 'v2', name: 'Nova' }] });
    await api.setTrayAudioControls({ qualityMode: 'high-quality', monitorEnabled: true });
    expect(shell.callsOf('set_tray_state')[0]).toMatchObject({
      status: 'running',
      labels: { status: 'Статус: активен' },
    });
    shell.calls.length = 0;

    await api.saveStore(LOCALE_KEY, 'ja');
    await api.saveStore(LOCALE_KEY, 'fr');
    await settle();

    // Sent again as each language's table for the application menu arrives.
    const states = shell.callsOf('set_tray_state').map((args) => args['labels']);
    expect(states[0]).toMatchObject({ status: 'Статус: активен' });
    expect(states.at(-1)).toMatchObject({ status: 'État\u00a0: actif', start: 'Démarrer le changeur de voix' });
    expect(shell.callsOf('set_tray_voices').at(-1)).toEqual({
      selectedVoiceId: 'v2',
      voices: [{ id: 'v2', name: 'Nova' }],
      voiceLabel: 'Voix',
    });
    expect(shell.callsOf('set_tray_audio_controls').at(-1)).toMatchObject({
      qualityMode: 'high-quality',
      monitorEnabled: true,
      labels: { quality: 'Qualité', monitoring: 'M’entendre' },
    });
  });

  it('sends the application menu’s texts in the interface language once its table has loaded', async () => {
    const ctx = setUp({ systemLanguages: () => ['en-US'] });
    tearDown = ctx.tearDown;
    const { shell, api } = ctx;
    await api.setTrayVoiceChangerStatus('idle');
    expect(shell.callsOf('set_tray_state')[0]?.['labels']).toMatchObject({ menu: { language: 'en', rtl: false } });
    shell.calls.length = 0;

    await api.saveStore(LOCALE_KEY, 'ar');
    await vi.waitFor(() => expect(shell.callsOf('set_tray_state')).toHaveLength(2));
    const [first, second] = shell.callsOf('set_tray_state').map((args) => args['labels'] as Record<string, unknown>);
    expect(first?.['menu']).toBeUndefined(); // no Arabic table yet: the menu keeps its texts
    expect(second?.['menu']).toMatchObject({ language: 'ar', rtl: true, about: 'حول Quavora Live', edit: 'تحرير' });
  });
});
