import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { expect, test, type PageShell } from './fixtures';
import type { ProductServices } from './product-services';
import { pcmWav } from './wav';

// A 16 kHz mono WAV of speech-like bursts (140 ms of a voiced tone, 60 ms of quiet) for `seconds`.
function speechWav(seconds: number): Buffer {
  const rate = 16_000;
  return pcmWav(rate, 1, seconds * rate, (i) => {
    const t = i / rate;
    return i % (0.2 * rate) < 0.14 * rate
      ? 0.3 * (0.7 * Math.sin(2 * Math.PI * 180 * t) + 0.3 * Math.sin(2 * Math.PI * 540 * t))
      : 0;
  });
}

function scriptShell(shell: PageShell, store: Record<string, string> = {}) {
  shell.fake
    .command('native_store_snapshot', store)
    .command('native_get_app_settings', {
      showMenuBarItem: true,
      launchAtLogin: false,
      globalShortcutEnabled: false,
      soundEffects: false,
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
    .method('voiceImagesCached', { images: {} })
    .method('checkVoiceModel', { exists: false, checksumMatch: false })
    .method('downloadVoiceModel', async (payload: unknown) => ({
      ok: true,
      refWav: `/tmp/quavora-live-refs/1/${(payload as { voiceId: string }).voiceId}.wav`,
    }));
}

async function api(services: ProductServices, path: string, init: { method?: string; body?: unknown } = {}) {
  const response = await fetch(`${services.origin}${path}`, {
    method: init.method ?? 'GET',
    headers: { Authorization: services.seed.idToken, 'Content-Type': 'application/json' },
    ...(init.body === undefined ? {} : { body: JSON.stringify(init.body) }),
  });
  return response.json() as Promise<Record<string, unknown>>;
}

// A custom voice of the seed account made through the REST calls (with a picture), published
// when asked: its id.
async function createVoice(services: ProductServices, name: string, publish = false): Promise<string> {
  const upload = await api(services, '/api/v1/realtime/custom-voices/uploads', { method: 'POST' });
  const put = (part: string, type: string, body: Uint8Array<ArrayBuffer> | string) =>
    fetch(`${services.origin}/api/v1/realtime/custom-voices/uploads/${upload['uploadId']}/${part}`, {
      method: 'PUT',
      headers: { Authorization: services.seed.idToken, 'Content-Type': type },
      body,
    });
  const wav = speechWav(6);
  await put('sample', 'audio/wav', new Uint8Array(wav));
  await put('image', 'image/webp', 'webp');
  const created = await api(services, '/api/v1/realtime/custom-voices', {
    method: 'POST',
    body: {
      uploadId: upload['uploadId'],
      name,
      sampleChecksum: createHash('sha256').update(wav).digest('hex'),
      durationMs: 6000,
      hasImage: true,
    },
  });
  const id = (created['data'] as { id: string }).id;
  if (publish)
    await api(services, `/api/v1/realtime/custom-voices/${id}/publish`, { method: 'POST', body: { consent: true } });
  return id;
}

const pageAddress = (services: ProductServices, query = '') =>
  `./e2e/pages/voice-library.html${query}#token=${encodeURIComponent(services.seed.idToken)}`;

test('a voice made from an uploaded file reaches the stand-ins with its checksum, shows highlighted and is selected', async ({
  page,
  shell,
  services,
}, testInfo) => {
  // Conversion, creation and the 4 s highlight in one test.
  test.setTimeout(60_000);
  scriptShell(shell);
  await page.setViewportSize({ width: 1180, height: 750 });
  await page.goto(pageAddress(services, '?create=voice'));
  const dialog = page.getByRole('dialog');
  // The dialog's code loads on first use.
  await expect(dialog.getByRole('heading')).toContainText('Add a voice sample', { timeout: 15_000 });
  await page.screenshot({ path: testInfo.outputPath('dialog-source.png') });

  await page
    .getByTestId('custom-voice-file')
    .setInputFiles({ name: 'my talk.wav', mimeType: 'audio/wav', buffer: speechWav(20) });
  // The media converter (a 32 MB WebAssembly core) loads on first use.
  await expect(dialog.getByText('Sample ready')).toBeVisible({ timeout: 30_000 });
  await expect(dialog.getByText('my talk.wav · 15.0 s of speech captured')).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath('dialog-sample.png') });
  await dialog.getByRole('button', { name: 'Continue' }).click();
  await dialog.getByRole('textbox', { name: 'Name' }).fill('Radio Me');
  await page.screenshot({ path: testInfo.outputPath('dialog-details.png') });
  await dialog.getByRole('button', { name: 'Save voice' }).click();
  await expect(dialog).toHaveCount(0);

  // The stand-ins accepted the creation only with the sample's own checksum.
  const voices = (await api(services, '/api/v1/realtime/voices?version=v2')).data as {
    id: string;
    name: string;
    realtime_sample_checksum: string;
  }[];
  const created = voices.find((voice) => voice.name === 'Radio Me')!;
  const sample = Buffer.from(await (await fetch(`${services.origin}/samples/${created.id}`)).arrayBuffer());
  expect(sample.readUInt32LE(24)).toBe(16_000);
  expect(sample.length).toBe(44 + 15 * 16_000 * 2);
  expect(created.realtime_sample_checksum).toBe(`sha256:${createHash('sha256').update(sample).digest('hex')}`);

  // My voices shows it marked, and it is prepared for use.
  await expect(page.getByRole('tab', { name: 'My voices' })).toHaveAttribute('aria-selected', 'true');
  const card = page.locator(`[data-voice-id="${created.id}"]`);
  await expect(card).toHaveClass(/vl-card-new/);
  await page.screenshot({ path: testInfo.outputPath('created.png') });
  expect(shell.fake.methodCalls('downloadVoiceModel')).toContainEqual(expect.objectContaining({ voiceId: created.id }));
  await card.getByRole('button', { name: 'Radio Me', exact: true }).click();
  await expect(card.locator('.vl-card-main')).toHaveAttribute('aria-pressed', 'true');
  await expect(card).not.toHaveClass(/vl-card-new/, { timeout: 6000 });
});

test('a file cancelled while the converter loads ends its worker at once; the next file loads it anew', async ({
  page,
  shell,
  services,
}) => {
  test.setTimeout(60_000);
  scriptShell(shell);
  // The first load's core is held back: the conversion is cancelled while it loads.
  let cores = 0;
  let releaseCore!: () => void;
  const coreHeld = new Promise<void>((resolve) => (releaseCore = resolve));
  await page.route(/\/assets\/ffmpeg-core-[\w-]+\.wasm$/, async (route) => {
    cores += 1;
    if (cores === 1) await coreHeld;
    await route.fallback();
  });
  await page.goto(pageAddress(services, '?create=voice'));
  const dialog = page.getByRole('dialog');
  await expect(dialog.getByRole('heading')).toContainText('Add a voice sample', { timeout: 15_000 });

  const converterWorker = page.waitForEvent('worker', {
    predicate: (worker) => /\/worker-[\w-]+\.js$/.test(worker.url()),
  });
  await page
    .getByTestId('custom-voice-file')
    .setInputFiles({ name: 'first.wav', mimeType: 'audio/wav', buffer: speechWav(8) });
  const worker = await converterWorker;
  await expect(dialog.getByText('Converting…')).toBeVisible();
  await expect.poll(() => cores).toBe(1);
  const closed = new Promise<void>((resolve) => worker.once('close', () => resolve()));
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await expect(dialog.getByText('Converting…')).toHaveCount(0);
  // At once, not once the load would have ended.
  await Promise.race([
    closed,
    new Promise((_, reject) => setTimeout(() => reject(new Error('the worker went on loading')), 2_000)),
  ]);
  releaseCore();

  await page
    .getByTestId('custom-voice-file')
    .setInputFiles({ name: 'second.wav', mimeType: 'audio/wav', buffer: speechWav(8) });
  await expect(dialog.getByText('Sample ready')).toBeVisible({ timeout: 30_000 });
  expect(cores).toBe(2);
});

// A voice's download with Cancel from its start, pressed with the keyboard, at both window sizes,
// in English and, right to left, in Arabic.
for (const lang of ['en', 'ar'] as const) {
  test(`a running download is cancelled from its start with the keyboard (${lang})`, async ({
    page,
    shell,
    services,
  }, testInfo) => {
    scriptShell(shell, lang === 'ar' ? { 'quavora-locale-v1': 'ar' } : {});
    const table = JSON.parse(
      readFileSync(new URL(`../src/lib/locale/tables/${lang}.json`, import.meta.url), 'utf8'),
    ) as Record<string, string>;
    // The download moves and never ends by itself: the backend's cancel ends it.
    let endDownload: (() => void) | undefined;
    shell.fake
      .method('downloadVoiceModel', async (payload: unknown) => {
        const { voiceId } = payload as { voiceId: string };
        const ended = new Promise<void>((resolve) => (endDownload = resolve));
        await shell.emit('native-backend-event', {
          event: 'voiceModelDownloadProgress',
          payload: { voiceId, phase: 'downloading', progress: 0.4, receivedBytes: 40_000 },
        });
        await ended;
        return { ok: false, error: 'Voice sample download cancelled.', cancelled: true };
      })
      .method('cancelVoiceModelDownload', () => (endDownload?.(), { ok: true, cancelled: true }));

    for (const [width, height] of [
      [1180, 750],
      [900, 550],
    ] as const) {
      await page.setViewportSize({ width, height });
      await page.goto('about:blank');
      await page.goto(pageAddress(services));
      await expect(page.locator('html')).toHaveAttribute('dir', lang === 'ar' ? 'rtl' : 'ltr');
      const card = page.locator('[data-voice-id="bram"]');
      const main = card.locator('.vl-card-main');
      await main.focus();
      await page.keyboard.press('Enter');
      const ring = card.getByRole('progressbar');
      await expect(ring).toHaveAttribute('aria-valuenow', '40');

      await page.keyboard.press('Tab');
      const cancel = card.getByRole('button', { name: `${table['common.cancel']}: Bram` });
      await expect(cancel).toBeFocused();
      // Inside the portrait, below the ring.
      const portrait = (await card.locator('.vl-portrait').boundingBox())!;
      const ringBox = (await ring.locator('svg').boundingBox())!;
      const cancelBox = (await cancel.boundingBox())!;
      expect(cancelBox.y).toBeGreaterThanOrEqual(ringBox.y + ringBox.height);
      expect(cancelBox.y + cancelBox.height).toBeLessThanOrEqual(portrait.y + portrait.height);
      expect(cancelBox.x).toBeGreaterThanOrEqual(portrait.x);
      expect(cancelBox.x + cancelBox.width).toBeLessThanOrEqual(portrait.x + portrait.width);
      await page.screenshot({ path: testInfo.outputPath(`download-${lang}-${width}x${height}.png`) });

      const cancels = shell.fake.methodCalls('cancelVoiceModelDownload').length;
      await page.keyboard.press('Enter');
      await expect(cancel).toHaveCount(0);
      await expect(ring).toHaveCount(0);
      await expect(card.locator('.vl-download')).toHaveCount(0);
      await expect(main).toBeFocused();
      expect(shell.fake.methodCalls('cancelVoiceModelDownload').slice(cancels)).toEqual([{ voiceId: 'bram' }]);
    }
  });
}

test('the community tab searches once typing pauses and pages as it scrolls', async ({
  page,
  shell,
  services,
}, testInfo) => {
  scriptShell(shell);
  await services.control('community', { body: { count: 40 } });
  await page.setViewportSize({ width: 900, height: 550 });
  await page.goto(pageAddress(services, '?tab=community'));
  const cards = page.locator('.vl-community [data-voice-id]');
  // The first page; on a slow machine the sentinel may still be in view when it lands, and the
  // second page follows without a scroll.
  await expect(cards.nth(23)).toBeVisible({ timeout: 15_000 });
  await page.screenshot({ path: testInfo.outputPath('community.png') });
  await page.locator('.vl-screen').evaluate((element) => element.scrollTo(0, element.scrollHeight));
  // The grid renders the rows in view: at the bottom, the last voice of the second page.
  const secondPage = (
    await api(services, '/api/v1/realtime/community/voices?sort=best&distribution=standalone&cursor=24')
  ).data as { id: string }[];
  expect(secondPage).toHaveLength(43 - 24);
  await expect(page.locator(`.vl-community [data-voice-id="${secondPage.at(-1)!.id}"]`)).toBeVisible();

  await services.control('requests', { method: 'DELETE' });
  await page.getByRole('searchbox', { name: 'Search voices' }).pressSequentially('choir 1', { delay: 30 });
  await expect(cards).toHaveCount(10); // Choir 10 to 19
  const searches = (
    (await services.control('requests', { method: 'GET' })) as { path: string; query: string }[]
  ).filter((entry) => entry.path === '/api/v1/realtime/community/voices');
  // Keystrokes closer than the pause make one search; a loaded machine may pause between some.
  const queries = searches.map((entry) => new URLSearchParams(entry.query).get('q'));
  expect(queries.at(-1)).toBe('choir 1');
  expect(queries.length).toBeLessThan('choir 1'.length);

  const like = page.getByRole('button', { name: 'Like: Choir 10', exact: true });
  await like.click();
  await expect(like).toHaveAttribute('aria-pressed', 'true');
  await expect(like).toHaveText('▲ 1');
  await page.screenshot({ path: testInfo.outputPath('community-search.png') });
});

test('the change stream reconnects after the stand-ins end it and refreshes the library', async ({
  page,
  shell,
  services,
}) => {
  scriptShell(shell);
  // A voice of the user's under moderation keeps the stream open.
  const id = await createVoice(services, 'Published', true);
  await page.goto(pageAddress(services, '?tab=my-voices'));
  await expect(page.locator(`[data-voice-id="${id}"]`)).toBeVisible();
  const requests = async () => (await services.control('requests', { method: 'GET' })) as { path: string }[];
  const count = async (path: string) => (await requests()).filter((entry) => entry.path === path).length;
  await expect.poll(() => count('/api/v1/realtime/community/events')).toBe(1);

  const voicesBefore = await count('/api/v1/realtime/voices');
  await services.control('streams', { method: 'DELETE' });
  // Two seconds later the page connects again; the "ready" of the new connection follows earlier
  // messages, so the library is fetched again. (The test's route hands a stream's body to the
  // page once the stream has ended.)
  await expect.poll(() => count('/api/v1/realtime/community/events'), { timeout: 8000 }).toBe(2);
  await services.control('streams', { method: 'DELETE' });
  await expect.poll(() => count('/api/v1/realtime/voices'), { timeout: 8000 }).toBeGreaterThan(voicesBefore);
  // Leave the page first: it reconnects every two seconds, and without the routes a reconnect
  // would go to the test host's unresolvable name.
  await page.goto('about:blank');
  await page.unrouteAll({ behavior: 'ignoreErrors' });
});

// Every view of the screen and of the creation dialog, saved at both window sizes and, in
// Arabic, right to left.
for (const [lang, sizes] of [
  [
    'en',
    [
      [1180, 750],
      [900, 550],
    ],
  ],
  [
    'ar',
    [
      [1180, 750],
      [900, 550],
    ],
  ],
] as const) {
  test(`the library and the creation dialog at both window sizes (${lang})`, async ({
    page,
    shell,
    services,
  }, testInfo) => {
    test.setTimeout(120_000);
    scriptShell(shell, lang === 'ar' ? { 'quavora-locale-v1': 'ar' } : {});
    const table = JSON.parse(
      readFileSync(new URL(`../src/lib/locale/tables/${lang}.json`, import.meta.url), 'utf8'),
    ) as Record<string, string>;
    const say = (key: string) => table[key]!;
    const shoot = (name: string, [width, height]: readonly [number, number]) =>
      page.screenshot({ path: testInfo.outputPath(`${name}-${lang}-${width}x${height}.png`) });
    // A new document each time (the page keeps the route's query to itself).
    const open = async (query: string) => {
      await page.goto('about:blank');
      await page.goto(pageAddress(services, query));
    };
    for (const size of sizes) {
      const [width, height] = size;
      await services.control('reset');
      await page.setViewportSize({ width, height });
      await open('?tab=my-voices');
      await expect(page.locator('html')).toHaveAttribute('dir', lang === 'ar' ? 'rtl' : 'ltr');
      await expect(page.locator('.vl-clone')).toBeVisible();
      await shoot('my-voices-empty', size);

      await page.getByRole('tab', { name: say('voice.all') }).click();
      await expect(page.locator('.vl-grid [data-voice-id]').first()).toBeVisible();
      await shoot('all', size);
      // The menus are the shell's own, drawn outside the page.
      await page.getByRole('button', { name: say('voice.categories') }).click();
      const categories = await shell.fake.menu();
      expect(categories.request.rtl).toBe(lang === 'ar');
      categories.choose('movies');
      await expect(page.getByRole('button', { name: say('voice.movies') })).toBeVisible();
      await shoot('category-movies', size);
      await page.getByRole('tab', { name: say('voice.community') }).click();
      await expect(page.locator('.vl-community [data-voice-id]').first()).toBeVisible();
      await shoot('community', size);
      await page
        .getByRole('button', { name: new RegExp(`^${say('community.actions')}:`) })
        .first()
        .click();
      (await shell.fake.menu()).dismiss();

      // The creation dialog: empty, refusing a file, with a sample, the details, the question.
      await page.getByRole('tab', { name: say('voice.all') }).click();
      await page.locator('.vl-create').click();
      const dialog = page.getByRole('dialog');
      await expect(dialog.getByText(say('customVoice.readyToRecord'))).toBeVisible();
      await shoot('create-source', size);
      await page
        .getByTestId('custom-voice-file')
        .setInputFiles({ name: 'talk.wma', mimeType: 'audio/x-ms-wma', buffer: Buffer.from('wma') });
      // The media converter (a 32 MB WebAssembly core) loads on first use.
      await expect(dialog.getByRole('alert')).toBeVisible({ timeout: 30_000 });
      await shoot('create-refused', size);
      await page.getByTestId('custom-voice-file').setInputFiles({
        name: 'a rather long name of a talk I recorded at home.wav',
        mimeType: 'audio/wav',
        buffer: speechWav(8),
      });
      await expect(dialog.getByText(say('customVoice.sampleReady'))).toBeVisible();
      await shoot('create-sample', size);
      await dialog.getByRole('button', { name: say('common.continue') }).click();
      await dialog.getByRole('textbox', { name: say('customVoice.name') }).fill('Radio Me');
      await shoot('create-details', size);
      await page.keyboard.press('Escape');
      await expect(page.getByRole('alertdialog')).toBeVisible();
      await shoot('create-discard', size);
      await page.getByRole('button', { name: say('customVoice.discard'), exact: true }).click();

      // Own voices with their menu and a dialog.
      await createVoice(services, 'Sunday Radio Host With A Long Name');
      await createVoice(services, 'Me');
      await open('?tab=my-voices');
      await expect(page.locator('.vl-grid [data-voice-id]')).toHaveCount(2);
      await shoot('my-voices', size);
      await page.getByRole('button', { name: `${say('customVoice.actions')}: Me` }).click();
      (await shell.fake.menu()).choose('publish');
      await expect(page.getByRole('dialog')).toBeVisible();
      await shoot('publish', size);
      await page.keyboard.press('Escape');
    }
  });
}
