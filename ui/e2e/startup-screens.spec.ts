// The start-up screens in a real browser under the production policy, at both window sizes and
// in both directions; each is saved as a screenshot.
import { readFileSync } from 'node:fs';
import { expect, test } from './fixtures';

const table = (lang: string) =>
  JSON.parse(readFileSync(new URL(`../src/lib/locale/tables/${lang}.json`, import.meta.url), 'utf8')) as Record<
    string,
    string
  >;

// Each screen with the text it shows, from the language's table.
const SCREENS: [string, (t: Record<string, string>) => string][] = [
  ['loading', () => ''],
  ['offline', (t) => t['startup.noInternet']!],
  ['error', (t) => t['startup.somethingWrong']!],
  ['retrying', (t) => t['startup.noInternet']!],
  ['hardware', (t) => t['hardware.title']!],
  ['integrated', (t) => t['hardware.integratedTitle']!],
  ['engine', (t) => `${t['engine.downloading']} · ${t['customVoice.progress']!.replace('{{percent}}', '42')}`],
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
        await expect(page.locator('#root')).toContainText(text(table(lang)));
        await expect(page.locator('html')).toHaveAttribute('dir', lang === 'ar' ? 'rtl' : 'ltr');
        await page.screenshot({ path: testInfo.outputPath(`${screen}-${lang}-${width}x${height}.png`) });
      }
    });
  }
}
