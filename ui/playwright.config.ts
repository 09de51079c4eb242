import { defineConfig } from '@playwright/test';

// Debian's Chromium headless shell, never a downloaded browser: the same engine as the browser
// without its window, about a third cheaper in CPU per page. The flags keep it off the network it
// has no business with (this machine's network is closed) and off the GPU.
export const CHROMIUM_LAUNCH = {
  executablePath: process.env['QUAVORA_CHROMIUM'] ?? '/usr/bin/chromium-headless-shell',
  args: [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
};

// One Chromium and one page server for the whole run, started by the global setup; the workers
// connect to them (e2e/fixtures.ts), and the tests of a file spread over the workers.
export default defineConfig({
  testDir: './e2e',
  testMatch: '*.spec.ts',
  outputDir: './test-results/e2e',
  globalSetup: './e2e/global-setup.ts',
  fullyParallel: true,
  workers: 2,
  retries: 0,
  forbidOnly: !!process.env['CI'],
  reporter: [['list'], ['json', { outputFile: './test-results/playwright.json' }]],
  use: {
    browserName: 'chromium',
    headless: true,
    viewport: { width: 1180, height: 750 },
    screenshot: 'on',
    launchOptions: CHROMIUM_LAUNCH,
  },
});
