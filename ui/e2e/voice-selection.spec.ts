import { expect, test } from './fixtures';

// A gate the test opens: the download stays under way until then.
function gate() {
  let open!: () => void;
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { open, opened };
}

test('selecting a voice downloads its sample with progress, ends selected and reaches the tray', async ({
  page,
  shell,
  services,
}, testInfo) => {
  const verified = gate();
  const finish = gate();
  shell.fake
    .command('native_store_snapshot', {})
    .command('native_get_app_settings', {
      showMenuBarItem: true,
      launchAtLogin: false,
      globalShortcutEnabled: false,
      soundEffects: true,
    })
    .command('native_save_store', null)
    .command('native_append_logs', null)
    .command('set_tray_state', null)
    .command('set_tray_audio_controls', null)
    .command('set_tray_voices', null)
    .command('set_tray_visible', null)
    .command('autostart.is_enabled', false)
    .command('desktop_measurement_start', null)
    .command('desktop_measurement_send', null)
    .method('applyApiSettings', null)
    .method('voiceTransformGetStatus', {
      state: 'idle',
      message: 'Voice changer is stopped.',
      startedAt: null,
      updatedAt: 1,
    })
    .method('getSystemInfo', [])
    .method('voiceTransformGetRuntimeInfo', { ready: false, platformKey: 'linux-x86_64-cpu' })
    .method('getQuavoraEngineStatus', { phase: 'checking' })
    .method('voiceTransformListAudioDevices', { ok: true, devices: [] })
    .method('voiceTransformSetLevels', { ok: true })
    .method('checkVoiceModel', { exists: false, checksumMatch: false })
    // The backend's side, in short (the real one is tested against the stand-ins in
    // integration/): the package behind the link, with progress on the way.
    .method('downloadVoiceModel', async (payload: unknown) => {
      const { voiceId, downloadUrl } = payload as Record<string, string>;
      const response = await fetch(downloadUrl!);
      const body = Buffer.from(await response.arrayBuffer());
      if (!response.ok || body.subarray(0, 2).toString() !== 'PK')
        return { ok: false, error: 'The voice package is missing.' };
      verified.open();
      await shell.emit('native-backend-event', {
        event: 'voiceModelDownloadProgress',
        payload: { voiceId, phase: 'downloading', progress: 0.5 },
      });
      await finish.opened;
      return { ok: true, refWav: `/tmp/quavora-live-refs/1/${voiceId}.wav` };
    });

  await page.goto(`./e2e/pages/voice-selection.html#token=${encodeURIComponent(services.seed.idToken)}`);
  const aria = page.locator('li[data-id="aria"]');
  await aria.getByRole('button', { name: 'Aria' }).click();

  await verified.opened;
  const progress = aria.getByRole('progressbar', { name: 'Aria: downloading' });
  await expect(progress).toHaveJSProperty('value', 0.5);
  await page.screenshot({ path: testInfo.outputPath('downloading.png') });
  finish.open();

  await expect(aria.getByRole('button', { name: 'Aria' })).toHaveAttribute('aria-pressed', 'true');
  await expect(progress).toHaveCount(0);
  expect(shell.fake.methodCalls('downloadVoiceModel')).toEqual([
    {
      voiceId: 'aria',
      downloadUrl: `${services.origin}/samples/aria`,
      expectedChecksum: expect.stringMatching(/^[0-9a-f]{64}$/),
    },
  ]);
  // The tray offers the chosen voice first, with the library after it.
  await expect
    .poll(() => shell.fake.callsOf('set_tray_voices').at(-1))
    .toEqual({
      selectedVoiceId: 'aria',
      voices: [
        { id: 'aria', name: 'Aria' },
        { id: 'fx_clean_mic', name: 'Clean Mic' },
        { id: 'bram', name: 'Bram' },
        { id: 'monster', name: 'Monster' },
        { id: 'nova', name: 'Nova' },
      ],
      voiceLabel: 'Voice',
    });
  expect(shell.fake.callsOf('native_save_store')).toContainEqual({
    key: 'quavora-selected-voice-id-v1',
    value: 'aria',
  });
  await page.screenshot({ path: testInfo.outputPath('selected.png') });
});
