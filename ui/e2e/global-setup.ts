// Once per run, shared by every worker: one Chromium (its workers connect to it) and one page
// server over the test page set (dist-test/). Workers find them through the environment.
import { chromium } from '@playwright/test';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadDeployment } from '../deploy/deployment';
import { startPageServer } from './server';

const TEST_PAGES = fileURLToPath(new URL('../dist-test', import.meta.url));

export default async function globalSetup(): Promise<() => Promise<void>> {
  if (!existsSync(join(TEST_PAGES, 'index.html'))) throw new Error('No test build: run `npm run build:test` first.');
  // Debian's Chromium, never a downloaded browser. The flags keep it off the network it has no
  // business with (this machine's network is closed) and off the GPU.
  const browser = await chromium.launchServer({
    executablePath: process.env['QUAVORA_CHROMIUM'] ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const pages = await startPageServer(TEST_PAGES, loadDeployment('test'));
  process.env['QUAVORA_E2E_BROWSER'] = browser.wsEndpoint();
  process.env['QUAVORA_E2E_PAGES'] = pages.origin;
  return async () => {
    await pages.close();
    await browser.close();
  };
}
