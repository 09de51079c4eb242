// The benchmark runs on the end-to-end harness: its global setup (one Chromium, the page server
// over ui/dist-test) and its fixtures (the stand-ins, the guard).
import base from '../../ui/playwright.config';

export default {
  ...base,
  testDir: '.',
  testMatch: '*.bench.ts',
  outputDir: '../../ui/test-results/bench',
  globalSetup: '../../ui/e2e/global-setup.ts',
  workers: 1,
  reporter: [['list']],
  timeout: 180_000,
};
