import { defineConfig } from '@playwright/test';

// One Chromium (Debian's, never a downloaded browser) and one page server for the whole run,
// started by the global setup; the workers connect to them, and tests of a file run in parallel.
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
  },
});
