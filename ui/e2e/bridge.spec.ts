// The page's `window.electron`.
import type {} from '../src/lib/bridge/types';
import { expect, test } from './fixtures';

test.use({ locale: 'fr-FR' });

test('the bridge hydrates against the shell and the tray speaks the interface language', async ({
  page,
  shell,
}, testInfo) => {
  const settings = {
    showMenuBarItem: true,
    launchAtLogin: false,
    globalShortcutEnabled: false,
    apiEnabled: true,
    apiPort: 19470,
    apiKey: 'k',
  };
  shell.fake
    .command('native_store_snapshot', { 'quavora-locale-v1': 'system', 'quavora-selected-voice-id-v1': 'v1' })
    .command('native_get_app_settings', settings)
    .command('native_save_store', null)
    .command('set_tray_state', null)
    .command('set_tray_audio_controls', null)
    .command('set_tray_voices', null)
    .command('set_tray_visible', null)
    .command('autostart.is_enabled', false)
    .method('applyApiSettings', null);

  await page.goto('./');
  await expect.poll(() => shell.fake.methodCalls('applyApiSettings')).toEqual([settings]);
  const trayLabels = () =>
    shell.fake.callsOf('set_tray_state').map((call) => call['labels'] as Record<string, unknown> | undefined);
  // The tray's and the application menu's texts go together once the language's table has loaded.
  await expect
    .poll(() => shell.fake.callsOf('set_tray_state')[0])
    .toEqual({
      status: 'idle',
      labels: expect.objectContaining({
        status: 'État\u00a0: prêt',
        start: 'Démarrer le changeur de voix',
        quit: 'Quitter Quavora Live',
        menu: expect.objectContaining({ language: 'fr', rtl: false, quit: 'Quitter Quavora Live' }),
      }),
    });
  await expect
    .poll(() => shell.fake.callsOf('set_tray_audio_controls')[0]?.['labels'])
    .toMatchObject({
      quality: 'Qualité',
      monitoring: 'M’entendre',
    });
  expect(await page.evaluate(() => window.electron?.loadStoreSync('quavora-selected-voice-id-v1'))).toBe('v1');

  await shell.emit('native-backend-event', { event: 'voiceTransformStatus', payload: { state: 'running' } });
  await page.evaluate(() => window.electron?.saveStore('quavora-locale-v1', 'de'));
  await expect
    .poll(() => trayLabels().at(-1))
    .toMatchObject({
      status: 'Status: Aktiv',
      pendingAction: 'Wird gestoppt\u00a0…',
      stop: 'Stimmwandler stoppen',
      menu: { language: 'de' },
    });
  expect(trayLabels().map((labels) => labels?.['status'])).toContain('État\u00a0: actif');
  expect(shell.fake.callsOf('capture_frontend_error')).toEqual([]);
  await page.screenshot({ path: testInfo.outputPath('hydrated.png') });
});
