// The custom-voice media converter in Chromium under the policies the shell and the page
// document set (its formats are the real window's test: app/live_test/tests/custom_voice_test.cpp).
import { expect, test } from './fixtures';
import { pcmWav } from './wav';

// A second of a 440 Hz tone, 44.1 kHz stereo 16-bit WAV, in base64.
const toneWav = () =>
  pcmWav(44_100, 2, 44_100, (frame) => 0.37 * Math.sin((2 * Math.PI * 440 * frame) / 44_100)).toString('base64');

const convert = (base64: string) => `window.mediaTest.convert(${JSON.stringify(base64)}, 'tone.wav')`;

test('the converter loads its core from the page set in a worker and converts there under both policies', async ({
  page,
}) => {
  const requests: string[] = [];
  page.on('request', (request) => requests.push(new URL(request.url()).pathname));
  await page.goto('./e2e/pages/media.html');
  await page.waitForFunction('window.mediaTest !== undefined');

  const answer = await page.evaluate(convert(toneWav()));
  expect(answer).toMatchObject({
    format: 1,
    channels: 1,
    sampleRate: 16_000,
    bitsPerSample: 16,
    dataOffset: 44,
    seconds: 1,
  });
  expect((answer as { progress: number[] }).progress.at(-1)).toBe(1);
  // The core script and module once, from the page set; a second conversion reuses them.
  expect(await page.evaluate(convert(toneWav()))).toMatchObject({ seconds: 1 });
  const converter = requests.filter((path) => /ffmpeg-core|\.wasm$/.test(path));
  expect(converter).toHaveLength(2);
  expect(converter.every((path) => /^\/assets\/ffmpeg-core-[\w-]+\.(js|wasm)$/.test(path))).toBe(true);
});

test("without the header policy's WebAssembly grant the converter cannot start", async ({ page }) => {
  // The worker's own policy is the one its script is served with: the header policy alone.
  await page.route(/\/assets\/worker-[\w-]+\.js$/, async (route) => {
    const response = await route.fetch();
    const policy = response.headers()['content-security-policy']!.replace(" 'wasm-unsafe-eval'", '');
    await route.fulfill({ response, headers: { ...response.headers(), 'content-security-policy': policy } });
  });
  await page.goto('./e2e/pages/media.html');
  await page.waitForFunction('window.mediaTest !== undefined');
  expect(await page.evaluate(convert(toneWav()))).toEqual({ error: 'unsupported_media' });
});
