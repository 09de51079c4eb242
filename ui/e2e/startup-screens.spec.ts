// The start-up screens in a real browser under the production policy, at both window sizes and
// in both directions; each is saved as a screenshot.
import { expect, test } from './fixtures';

const SCREENS: [string, string][] = [
  ['loading', ''],
  ['offline', 'No internet connection'],
  ['error', 'Something went wrong'],
  ['retrying', 'No internet connection'],
  ['hardware', 'Graphics card not supported'],
  ['integrated', 'Only integrated graphics found'],
  ['engine', 'Downloading · 42%'],
];

for (const [width, height] of [
  [1180, 750],
  [900, 550],
] as const) {
  for (const lang of ['en', 'ar']) {
    test(`the start-up screens at ${width}×${height} in ${lang}`, async ({ page }, testInfo) => {
      await page.setViewportSize({ width, height });
      for (const [screen, text] of SCREENS) {
        await page.goto(`./e2e/pages/startup.html?screen=${screen}&lang=${lang}`);
        await expect(page.locator('#root')).toContainText(text);
        await expect(page.locator('html')).toHaveAttribute('dir', lang === 'ar' ? 'rtl' : 'ltr');
        await page.screenshot({ path: testInfo.outputPath(`${screen}-${lang}-${width}x${height}.png`) });
      }
    });
  }
}
