import { expect, test } from './fixtures';

test("the stand-ins' voices merged with the built-in effects, under the production policy", async ({
  page,
  shell,
  services,
}, testInfo) => {
  shell.fake.method('voiceImagesCached', { images: {} });
  await page.goto(`./e2e/pages/voice-list.html#token=${encodeURIComponent(services.seed.idToken)}`);

  const items = page.locator('ul[aria-label="voices"] > li');
  await expect(items).toHaveCount(4 + 31);
  const ids = await items.evaluateAll((list) => list.map((item) => item.getAttribute('data-id')));
  expect(ids.slice(0, 6)).toEqual(['fx_clean_mic', 'aria', 'bram', 'monster', 'nova', 'fx_studio_mic']);
  await expect(items.filter({ hasText: 'Wah-Wah' })).toHaveCount(1);
  // Every picture loads: the product voices' from the content delivery network, the effects'
  // from the page script.
  await expect
    .poll(() =>
      page
        .locator('img')
        .evaluateAll((images) => images.filter((image) => !(image as HTMLImageElement).naturalWidth).length),
    )
    .toBe(0);
  const sources = await page
    .locator('img')
    .evaluateAll((images) => images.map((image) => (image as HTMLImageElement).src));
  expect(sources[1]).toBe(
    'https://cdn.quavora.test/cdn-cgi/image/width=188,height=188,fit=cover,format=auto/voice_images/aria.webp',
  );
  expect(sources[0]).toMatch(/^data:image\/webp;base64,/);
  expect(shell.fake.methodCalls('voiceImagesCached')).toHaveLength(2);
  await page.screenshot({ path: testInfo.outputPath('voice-list.png'), fullPage: true });
});
