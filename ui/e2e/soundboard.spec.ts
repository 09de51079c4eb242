import type { Page } from '@playwright/test';
import type { Deployment } from '../deploy/deployment';
import { expect, test, type PageShell } from './fixtures';
import type { ProductServices } from './product-services';
import type {} from './pages/soundboard';

// A whole flow per test, on a machine shared with other work.
test.describe.configure({ timeout: 90_000 });

// 1×1 transparent PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
  'base64',
);

interface EngineCall {
  path: string;
  body: Record<string, unknown> | null;
}

// The shell's side of the soundboard: an engine that answers waveforms, exports and loads, and
// the backend's file methods, whose uploads go to the stand-ins' object storage.
function scriptShell(shell: PageShell, services: ProductServices) {
  const engine: EngineCall[] = [];
  let clips = 0;
  shell.fake
    .command('native_store_snapshot', {})
    .command('native_save_store', null)
    .command('native_append_logs', null)
    .command('dialog.open', '/home/user/Music/02 - my_take.wav')
    .method('soundboardCatalog', { sounds: [], boards: [] })
    .method('soundboardImportFile', { path: '/data/soundboard/import-1.wav', name: '02 - my_take.wav' })
    .method('soundboardClipPath', () => ({ path: `/data/soundboard/clip-${++clips}.flac` }))
    .method('soundboardFileSize', { bytes: PNG.length })
    .method('soundboardRemoveFile', { removed: true })
    .method('soundboardCachedFile', { path: null })
    .method('soundboardPreviewOutput', { ok: true })
    .method('soundboardUploadFile', async (payload: { url: string; contentType: string }) => {
      const response = await fetch(services.storageAddress(payload.url), {
        method: 'PUT',
        headers: { 'Content-Type': payload.contentType },
        body: new Uint8Array(PNG),
      });
      if (!response.ok) throw new Error(`The sound couldn't be uploaded (HTTP ${response.status}).`);
      return { ok: true };
    })
    .method('soundboardRequest', (payload: EngineCall) => {
      engine.push(payload);
      switch (payload.path) {
        case '/product/sounds/waveform':
          return {
            ok: true,
            durationSeconds: 45,
            peaks: Array.from({ length: 160 }, (_, i) => 0.2 + ((i * 37) % 10) / 12),
          };
        case '/product/sounds/export': {
          const start = Number(payload.body?.['start_seconds'] ?? 0);
          const end = Number(payload.body?.['end_seconds'] ?? 45);
          return { ok: true, durationSeconds: end - start };
        }
        case '/product/sounds/load':
          return { ok: true, sound: { durationSeconds: 2, truncated: false } };
        case '/product/sounds':
          return { ok: true, playing: [] };
        default:
          return { ok: true };
      }
    });
  return engine;
}

// The stand-ins name their own origin in picture links; the product names its content network,
// which the page's policy allows (and the fixtures route to the stand-ins).
async function picturesOnContentNetwork(page: Page, deployment: Deployment, services: ProductServices) {
  await page.route(`https://${deployment.apiHost}/api/v1/realtime/sounds/**`, async (route) => {
    const url = new URL(route.request().url());
    try {
      const response = await route.fetch({ url: services.origin + url.pathname + url.search, maxRedirects: 0 });
      const body = (await response.text()).replaceAll(
        `${services.origin}/voice_images/`,
        `https://${deployment.cdnHost}/voice_images/`,
      );
      await route.fulfill({ response, body });
    } catch {
      // The page closed meanwhile.
    }
  });
}

// Board changes go to the account after a pause; the test waits for them before the page closes.
const settleSync = (page: Page) => page.evaluate(() => window.soundboardTest?.soundboard.sync.flush());

async function api(services: ProductServices, path: string) {
  const response = await fetch(`${services.origin}${path}`, { headers: { Authorization: services.seed.idToken } });
  return ((await response.json()) as { data: unknown }).data;
}

const pageAddress = (services: ProductServices, query: string) =>
  `./e2e/pages/soundboard.html${query}#token=${encodeURIComponent(services.seed.idToken)}&uid=${encodeURIComponent(services.seed.uid)}`;

test('an imported file is trimmed, uploaded, put on a new board, and the board is shared once it meets the requirements', async ({
  page,
  shell,
  services,
  deployment,
}, testInfo) => {
  const engine = scriptShell(shell, services);
  await picturesOnContentNetwork(page, deployment, services);
  await page.setViewportSize({ width: 1180, height: 750 });
  await page.goto(pageAddress(services, '?tab=mine'));

  await page.getByRole('button', { name: 'Upload sound' }).click();
  const editor = page.getByRole('dialog', { name: 'Add sound' });
  const start = editor.getByRole('slider', { name: 'Start' });
  await expect(start).toHaveAttribute('aria-valuetext', '0:00.0');
  await expect(editor.getByRole('slider', { name: 'End' })).toHaveAttribute('aria-valuetext', '0:30.0');
  await expect(editor.getByRole('textbox', { name: 'Name' })).toHaveValue('my take');
  await start.focus();
  await page.keyboard.press('Shift+ArrowRight');
  await page.keyboard.press('Shift+ArrowRight');
  await page.keyboard.press('ArrowRight');
  await expect(start).toHaveAttribute('aria-valuetext', '0:02.1');
  await editor
    .getByTestId('sound-editor-picture')
    .setInputFiles({ name: 'cover.png', mimeType: 'image/png', buffer: PNG });
  await page.screenshot({ path: testInfo.outputPath('editor.png') });
  await editor.getByRole('button', { name: 'Save' }).click();
  await expect(editor).toHaveCount(0);

  expect(engine.find((call) => call.path === '/product/sounds/export')?.body).toEqual({
    path: '/data/soundboard/import-1.wav',
    out_path: '/data/soundboard/clip-1.flac',
    start_seconds: 2.1,
    end_seconds: 30,
  });
  const mine = (await api(services, '/api/v1/realtime/sounds/mine')) as {
    id: string;
    name: string;
    duration: number;
    image: string | null;
  }[];
  expect(mine).toEqual([expect.objectContaining({ name: 'my take', duration: 27.9, image: expect.any(String) })]);

  // Onto a new board.
  await page.getByRole('button', { name: 'Add to board' }).click();
  // The list takes the focus, on its first item that can be chosen.
  await expect(page.getByRole('menu').locator('[role="menuitem"]:not([disabled])').first()).toBeFocused();
  await page.getByRole('menuitem', { name: 'New board…' }).click();
  await page.getByRole('textbox', { name: 'Board name' }).fill('Party Mix');
  await page.getByRole('button', { name: 'Create' }).click();
  await page.getByRole('tab', { name: 'Boards' }).click();
  await page.getByRole('button', { name: /^Party Mix/ }).click();
  await expect(page.getByRole('button', { name: 'Play my take' })).toBeVisible();

  // Refused until the board has five sounds.
  await page.getByRole('button', { name: 'Share in Community' }).click();
  const share = page.getByRole('dialog', { name: 'Share in Community' });
  await expect(share.getByText('Add at least 5 sounds.')).toBeVisible();
  await expect(share.getByRole('checkbox')).toBeDisabled();
  await page.screenshot({ path: testInfo.outputPath('share-refused.png') });
  await share.getByRole('button', { name: 'Cancel' }).click();

  await page.getByRole('button', { name: 'Add from library' }).first().click();
  await expect(page.locator('.sb-tile', { hasText: 'Air Horn' })).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath('library.png') });
  for (const name of ['Air Horn', 'Applause', 'Drum Roll', 'Laser']) {
    await page.locator('.sb-tile', { hasText: name }).getByRole('button', { name: 'Add to board' }).click();
    await page.getByRole('menuitem', { name: /^Party Mix/ }).click();
  }
  await page.getByRole('tab', { name: 'Boards' }).click();
  await page.getByRole('button', { name: /^Party Mix/ }).click();
  await expect(page.locator('.sb-pad:not(.sb-pad-empty)')).toHaveCount(5);
  await page.setViewportSize({ width: 900, height: 550 });
  await page.screenshot({ path: testInfo.outputPath('board-900.png') });
  await page.setViewportSize({ width: 1180, height: 750 });
  await page.screenshot({ path: testInfo.outputPath('board.png') });

  await page.getByRole('button', { name: 'Share in Community' }).click();
  await expect(share.locator('.sb-requirements')).toHaveCount(0);
  await share.getByRole('checkbox').check();
  await share.getByRole('button', { name: 'Share' }).click();
  await expect(page.getByRole('dialog', { name: 'Your board is live' })).toBeVisible();
  const { boards } = (await api(services, '/api/v1/realtime/sounds/boards')) as {
    boards: { name: string; visibility: string; pads: unknown[] }[];
  };
  const shared = boards.find((board) => board.name === 'Party Mix')!;
  expect(shared.visibility).toBe('public');
  expect(shared.pads.filter((pad) => pad !== null)).toHaveLength(5);
  await settleSync(page);
});

test('a community board is copied into the user boards', async ({ page, shell, services }, testInfo) => {
  scriptShell(shell, services);
  await page.setViewportSize({ width: 1180, height: 750 });
  await page.goto(pageAddress(services, '?tab=boards'));
  const community = page.getByRole('region', { name: 'Community boards' });
  await expect(community.getByRole('button', { name: /^Party Pack/ })).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath('boards.png') });
  await community.getByRole('button', { name: /^Party Pack/ }).click();
  await expect(page.locator('.sb-tile')).toHaveCount(5);
  await page.screenshot({ path: testInfo.outputPath('community-board.png') });
  await page.getByRole('button', { name: 'Add to my boards' }).click();
  await expect(page.getByRole('button', { name: 'Play Air Horn' })).toBeVisible();
  await expect(page.locator('.sb-pad:not(.sb-pad-empty)')).toHaveCount(5);
  // A copy offers no sharing of its own.
  await expect(page.getByRole('button', { name: 'Share in Community' })).toHaveCount(0);

  await page.getByRole('tab', { name: 'Boards' }).click();
  await expect(
    page.getByRole('region', { name: 'Your boards' }).getByRole('button', { name: /^Party Pack/ }),
  ).toBeVisible();
  await community.getByRole('button', { name: /^Party Pack/ }).click();
  await expect(page.getByRole('button', { name: 'Open my copy' })).toBeVisible();
  await settleSync(page);
});

test('a board of the account with a name no board may have is neither kept nor written back', async ({
  page,
  shell,
  services,
}) => {
  scriptShell(shell, services);
  const name = `<img src=x onerror=alert(1)>${'x'.repeat(102_400)}`;
  const pads = [{ id: 'pad_h', sound: 'airhorn', name: 'Air Horn', gainDb: 0, loop: false, mic: 'mix' }];
  const response = await fetch(`${services.origin}/api/v1/realtime/sounds/boards/board_hostile`, {
    method: 'PUT',
    headers: { Authorization: services.seed.idToken, 'Content-Type': 'application/json' },
    body: JSON.stringify({ name, position: 0, source: null, pads: [...pads, ...Array(14).fill(null)] }),
  });
  expect(response.ok).toBe(true);
  await services.control('requests', { method: 'DELETE' });

  await page.goto(pageAddress(services, '?tab=boards'));
  await page.waitForFunction(() => window.soundboardTest?.soundboard.store.getState().account !== null);
  await page.evaluate(() => window.soundboardTest?.soundboard.sync.fullSync());
  await settleSync(page);
  await expect(page.getByRole('region', { name: 'Your boards' }).locator('.sb-board-card')).toHaveCount(1);

  const sent = (await services.control('requests', { method: 'GET' })) as { path: string; body?: string }[];
  expect(sent.filter((entry) => entry.path.includes('board_hostile') || entry.body?.includes('onerror'))).toEqual([]);
  const saved = shell.fake.callsOf('native_save_store').map((args) => String(args['value']));
  expect(saved.length).toBeGreaterThan(0);
  expect(saved.filter((value) => value.includes('onerror'))).toEqual([]);
});
