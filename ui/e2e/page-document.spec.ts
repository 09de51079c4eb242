import { expect, test } from './fixtures';

test('the page document shows the launch chrome under the production policy', async ({ page, guard }, testInfo) => {
  const response = await page.goto('./');
  const policy = response?.headers()['content-security-policy'] ?? '';
  const nonce = /'nonce-([^']+)'/.exec(policy)?.[1];
  expect(nonce).toBeTruthy();
  // The inline launch style carries this response's nonce, and its rules apply.
  expect(await page.locator('#critical-launch-style').evaluate((style: HTMLStyleElement) => style.nonce)).toBe(nonce);
  await expect(page.locator('meta[http-equiv="Content-Security-Policy"]')).toHaveCount(1);

  const launch = page.getByRole('status', { name: 'Loading Quavora' });
  await expect(launch).toBeVisible();
  const logo = launch.getByAltText('Quavora');
  await expect(logo).toBeVisible();
  expect(await logo.evaluate((img: HTMLImageElement) => [img.complete && img.naturalWidth > 0, img.height])).toEqual([
    true,
    35,
  ]);
  const spinner = launch.locator('.critical-launch-spinner');
  await expect(spinner).toHaveCSS('width', '16px');
  await expect(spinner).toHaveCSS('border-top-color', 'rgb(30, 235, 167)');
  await expect(spinner).toHaveCSS('border-right-color', 'rgba(255, 255, 255, 0.14)');
  await expect(spinner).toHaveCSS('animation-duration', '1s');
  await expect(page.locator('html')).toHaveCSS('background-color', 'rgb(13, 14, 18)');
  await expect(page.locator('body')).toHaveCSS('margin', '0px');
  await expect(page.locator('#root')).toHaveCSS('background-color', 'rgba(0, 0, 0, 0)');
  await expect(page.locator('#root')).toHaveCSS('z-index', '1');

  // The interface's font loads from the page set.
  expect(await page.evaluate(() => document.fonts.load('16px "Inter Variable"').then((faces) => faces.length))).toBe(1);

  await page.screenshot({ path: testInfo.outputPath('launch-chrome.png') });
  await guard.settle(page);
  expect(guard.violations).toEqual([]);
});

// What the page tries, and which policies refuse it, as "policy directive" (none: allowed). The
// page document's own policy admits the whole test product domain and every https image host,
// so refusals there come from the header policy alone.
const attempts: [name: string, script: string, refusals: string[]][] = [
  ['fetch from the API host', `fetch('https://api.quavora.test/healthz').then((r) => r.ok)`, []],
  [
    'fetch from another host of the product domain',
    `fetch('https://www.quavora.test/').then(() => true, () => false)`,
    ['header connect-src'],
  ],
  [
    'fetch from an unknown host',
    `fetch('https://elsewhere.test/').then(() => true, () => false)`,
    ['header connect-src', 'meta connect-src'],
  ],
  ['image from the content network', `load('https://cdn.quavora.test/voice_images/a.png')`, []],
  ['image from an unknown https host', `load('https://images.elsewhere.test/a.png')`, ['header img-src']],
  [
    'style attribute',
    `document.body.insertAdjacentHTML('beforeend', '<b style="color: red">b</b>'); getComputedStyle(document.body.lastChild).color === 'rgb(255, 0, 0)'`,
    ['header style-src-attr'],
  ],
  [
    'style set through the CSSOM',
    `document.body.style.color = 'red'; getComputedStyle(document.body).color === 'rgb(255, 0, 0)'`,
    [],
  ],
  [
    'inline script',
    `document.body.append(Object.assign(document.createElement('script'), { textContent: 'window.ran = true' })); window.ran === true`,
    ['header script-src-elem', 'meta script-src-elem'],
  ],
  // The media converter compiles its WebAssembly in a worker of the page set, under the header
  // policy alone; the page document's own policy keeps both out of the document itself.
  [
    'WebAssembly in the page document',
    `WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])).then(() => true, () => false)`,
    ['meta script-src'],
  ],
  [
    'worker from a blob: address',
    `new Promise((done) => { const w = new Worker(URL.createObjectURL(new Blob(['postMessage(1)'], { type: 'text/javascript' }))); w.onmessage = () => done(true); w.onerror = () => done(false); })`,
    ['meta worker-src'],
  ],
  [
    'frame',
    `document.body.append(Object.assign(document.createElement('iframe'), { src: 'https://api.quavora.test/' })); false`,
    ['header frame-src', 'meta frame-src'],
  ],
];

test('the policies allow what the pages need and refuse the rest', async ({ page, guard, deployment }) => {
  const png = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
    'base64',
  );
  await page.route(`https://${deployment.apiHost}/**`, (route) => route.fulfill({ status: 200, body: 'ok' }));
  await page.route(`https://${deployment.cdnHost}/**`, (route) =>
    route.fulfill({ status: 200, contentType: 'image/png', body: png }),
  );
  await page.goto('./');
  await page.evaluate(`window.load = (src) => new Promise((done) => {
    const img = new Image();
    img.onload = () => done(true);
    img.onerror = () => done(false);
    img.src = src;
  })`);

  for (const [name, script, refusals] of attempts) {
    await test.step(`${name}: ${refusals.length ? refusals.join(', ') : 'allowed'}`, async () => {
      const worked = await page.evaluate(script);
      if (refusals.length) await expect.poll(() => guard.violations.length).toBe(refusals.length);
      await guard.settle(page);
      const seen = guard.takeViolations().map((v) => `${v.policy} ${v.directive}`);
      expect(seen.sort()).toEqual(refusals);
      expect(worked).toBe(refusals.length === 0);
    });
  }
  // Refused requests never reach the network, faked or not.
  expect(guard.strayRequests).toEqual([]);
});
