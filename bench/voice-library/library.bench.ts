// The voice library screen with 5,000 voices (the stand-ins' hostile mode) in Chromium at
// 1180 x 750: how long after the voice list's reply has arrived the first card is painted, and how
// long after each key press the grid shows the cards that match, while "Many voice 4999" is typed
// at 80 ms a key (all keys, and apart the first letter and the digits). Run:
// bench/voice-library/run (figures on standard output and in ui/test-results/bench/).
import { expect, test } from '../../ui/e2e/fixtures';

const VOICES = 5000;
const QUERY = 'Many voice 4999';
const ROUNDS = 5;

const quantile = (values: number[], q: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
};

test(`${VOICES} voices: first render and keystrokes`, async ({ page, shell, services }, testInfo) => {
  shell.fake
    .command('native_store_snapshot', {})
    .command('native_get_app_settings', { soundEffects: false })
    .command('native_save_store', null)
    .command('native_append_logs', null)
    .command('set_tray_state', null)
    .command('set_tray_audio_controls', null)
    .command('set_tray_voices', null)
    .method('voiceTransformGetStatus', { state: 'idle', message: '', startedAt: null, updatedAt: 1 })
    .method('voiceTransformGetRuntimeInfo', { ready: false, platformKey: 'linux-x86_64-cpu' })
    .method('getQuavoraEngineStatus', { phase: 'checking' })
    .method('voiceTransformListAudioDevices', { ok: true, devices: [] })
    .method('voiceImagesCached', { images: {} })
    .method('checkVoiceModel', { exists: false, checksumMatch: false });
  await services.control('hostile', { body: { voices: VOICES } });
  await page.setViewportSize({ width: 1180, height: 750 });
  // Before the page's own scripts: the moment the first card is painted, and per key press the
  // time until every card shown matches the search box (two frames after, so it was painted). A
  // card matches as the search finds voices: by the name it shows or by its entry's name, id,
  // category and tags (`texts`, read from the voice list once the page has it).
  await page.addInitScript(() => {
    const state = { firstPaint: 0, keys: [] as number[], pressed: [] as number[], texts: new Map<string, string>() };
    (window as unknown as { bench: typeof state }).bench = state;
    const painted = (done: () => void) => requestAnimationFrame(() => requestAnimationFrame(done));
    new MutationObserver((_records, observer) => {
      if (!document.querySelector('[data-voice-id="many-1"]')) return;
      observer.disconnect();
      painted(() => (state.firstPaint = performance.now()));
    }).observe(document, { childList: true, subtree: true });
    document.addEventListener('keydown', (event) => state.pressed.push(event.timeStamp), true);
    document.addEventListener('input', (event) => {
      const pressedAt = state.pressed.at(-1) ?? event.timeStamp;
      const wanted = (event.target as HTMLInputElement).value.trim().normalize('NFKC').toLowerCase();
      const matches = (card: HTMLElement) =>
        `${card.querySelector('.vl-card-name')?.textContent ?? ''}\0${state.texts.get(card.dataset['voiceId'] ?? '') ?? card.dataset['voiceId']}`
          .normalize('NFKC')
          .toLowerCase()
          .includes(wanted);
      const check = () => {
        const cards = [...document.querySelectorAll<HTMLElement>('.vl-grid [data-voice-id]')];
        if (cards.every(matches)) painted(() => state.keys.push(performance.now() - pressedAt));
        else requestAnimationFrame(check);
      };
      check();
    });
  });

  const firstRender: number[] = [];
  const keys: number[] = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    await page.goto('about:blank');
    await page.goto(`./e2e/pages/voice-library.html#token=${encodeURIComponent(services.seed.idToken)}`);
    await expect(page.locator('[data-voice-id="many-1"]')).toBeVisible({ timeout: 60_000 });
    await expect.poll(() => page.evaluate(() => (window as unknown as { bench: { firstPaint: number } }).bench.firstPaint)).toBeGreaterThan(0);
    const [arrived, voiceList] = await page.evaluate(() => {
      const entry = performance.getEntriesByType('resource').find((e) => e.name.includes('/api/v1/realtime/voices?')) as PerformanceResourceTiming;
      return [entry.responseEnd, entry.name] as const;
    });
    firstRender.push((await page.evaluate(() => (window as unknown as { bench: { firstPaint: number } }).bench.firstPaint)) - arrived);
    const cards = await page.locator('[data-voice-id]').count();
    const voices = await page.evaluate(async ({ token, url }) => {
      const reply = (await (await fetch(url, { headers: { Authorization: token } })).json()) as { data: unknown[] };
      const texts = (window as unknown as { bench: { texts: Map<string, string> } }).bench.texts;
      for (const voice of reply.data as { id?: unknown; name?: unknown; category?: unknown; tags?: unknown }[]) {
        if (typeof voice?.id !== 'string') continue;
        const words = [voice.name, voice.id, voice.category, ...(Array.isArray(voice.tags) ? voice.tags : [])];
        texts.set(voice.id, words.filter((word) => typeof word === 'string').join('\0'));
      }
      return texts.size;
    }, { token: services.seed.idToken, url: voiceList });
    expect(voices).toBeGreaterThanOrEqual(VOICES);
    const search = page.getByRole('searchbox', { name: 'Search voices' });
    await search.click();
    await search.pressSequentially(QUERY, { delay: 80 });
    await expect(page.locator('.vl-grid [data-voice-id]')).toHaveCount(1);
    await expect.poll(() => page.evaluate(() => (window as unknown as { bench: { keys: number[] } }).bench.keys.length)).toBe(QUERY.length);
    keys.push(...(await page.evaluate(() => (window as unknown as { bench: { keys: number[] } }).bench.keys)));
    console.log(`round ${round + 1}: first render ${firstRender.at(-1)!.toFixed(0)} ms with ${cards} cards in the page`);
  }
  const summary = (values: number[]) => ({
    median: quantile(values, 0.5),
    p95: quantile(values, 0.95),
    max: Math.max(...values),
    count: values.length,
  });
  // Each round's keys in the order typed: the first letter (into an empty box) and the digits apart.
  const at = (test: (index: number) => boolean) => keys.filter((_, i) => test(i % QUERY.length));
  const figures = {
    voices: VOICES,
    firstRenderMs: { median: quantile(firstRender, 0.5), max: Math.max(...firstRender) },
    keystrokeMs: summary(keys),
    firstLetterMs: summary(at((i) => i === 0)),
    digitMs: summary(at((i) => /\d/.test(QUERY[i]!))),
  };
  console.log(JSON.stringify(figures));
  await testInfo.attach('figures', { body: JSON.stringify(figures, null, 2), contentType: 'application/json' });
});
