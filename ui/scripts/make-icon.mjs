// Renders icons/icon.svg into the 512 x 512 window icon icons/icon.png with Debian's Chromium.
// Run from ui/: node scripts/make-icon.mjs
import { readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';

const svg = readFileSync(new URL('../icons/icon.svg', import.meta.url), 'utf8');
const browser = await chromium.launch({
  executablePath: process.env.QUAVORA_CHROMIUM ?? '/usr/bin/chromium-headless-shell',
  args: [
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
});
try {
  const page = await browser.newPage({ viewport: { width: 512, height: 512 } });
  await page.setContent(`<body style="margin:0">${svg}</body>`);
  await page
    .locator('svg')
    .screenshot({ path: new URL('../icons/icon.png', import.meta.url).pathname, omitBackground: true });
} finally {
  await browser.close();
}
