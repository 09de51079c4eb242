// Once per run, shared by every worker: one Chromium (its workers connect to it) and one page
// server over the test page set (dist-test/). Workers find them through the environment.
import { chromium } from '@playwright/test';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadDeployment } from '../deploy/deployment';
import { CHROMIUM_LAUNCH } from '../playwright.config';
import { startPageServer } from './server';

const TEST_PAGES = fileURLToPath(new URL('../dist-test', import.meta.url));

export default async function globalSetup(): Promise<() => Promise<void>> {
  if (!existsSync(join(TEST_PAGES, 'index.html'))) throw new Error('No test build: run `npm run build:test` first.');
  const browser = await chromium.launchServer({ ...CHROMIUM_LAUNCH, headless: true });
  const pages = await startPageServer(TEST_PAGES, loadDeployment('test'));
  process.env['QUAVORA_E2E_BROWSER'] = browser.wsEndpoint();
  process.env['QUAVORA_E2E_PAGES'] = pages.origin;
  return async () => {
    await pages.close();
    await browser.close();
  };
}
