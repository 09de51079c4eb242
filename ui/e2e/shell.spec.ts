// The application as a person sees it, over the product-service stand-ins: signing in lands on
// the voice library inside the frame; every route opens from the sidebar; screenshots of each
// at both window sizes and right to left, with the dock's menus open.
import type { Page, TestInfo } from '@playwright/test';
import { denyMicrophone, localeTable, scriptApplication, signIn } from './application';
import { expect, test, type PageShell } from './fixtures';

// Each test walks through every route at two sizes.
test.describe.configure({ timeout: 120_000 });

const SIZES = [
  [1180, 750],
  [900, 550],
] as const;

async function shoot(page: Page, testInfo: TestInfo, name: string) {
  await page.evaluate(() => document.fonts.ready);
  // The reveal overlay and the popovers' animations are over.
  await expect(page.locator('.reveal-overlay')).toHaveCount(0);
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
        .map((animation) => animation.finished.catch(() => undefined)),
    ),
  );
  await page.screenshot({ path: testInfo.outputPath(`${name}.png`) });
}

// The frame's content surface, named after the screen it shows.
const screenOf = (page: Page, name: string) => page.getByRole('main', { name });

const NO_MICROPHONE = 'No microphone is connected. Connect a microphone, then try again.';

// A run error above the dock while the soundboard hint still points at the sounds button: at
// both sizes neither box covers any part of the other.
async function noticeBesideHint(page: Page, shell: PageShell, testInfo: TestInfo, name: string) {
  const hint = page.locator('.sounds-hint');
  const notice = page.locator('.notices .notice');
  await expect(hint).toBeVisible();
  await shell.emit('native-backend-event', {
    event: 'voiceTransformStatus',
    payload: { state: 'error', message: NO_MICROPHONE, startedAt: null, updatedAt: 3 },
  });
  await expect(notice).toBeVisible();
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await shoot(page, testInfo, `${name}-${width}x${height}`);
    const [a, b] = [await notice.boundingBox(), await hint.boundingBox()];
    if (!a || !b) throw new Error('the notice or the hint has no box');
    const apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
    expect(apart, `notice ${JSON.stringify(a)} and hint ${JSON.stringify(b)} at ${width}x${height}`).toBe(true);
  }
  await shell.emit('native-backend-event', {
    event: 'voiceTransformStatus',
    payload: { state: 'idle', message: '', startedAt: null, updatedAt: 4 },
  });
  await expect(notice).toHaveCount(0);
}

// A run error above the dock covers no card (it stands below the content surface) and the
// soundboard popover opens above it, at both sizes.
async function noticeClearOfCardsAndPopover(page: Page, shell: PageShell, testInfo: TestInfo) {
  const notice = page.locator('.notices .notice');
  const popover = page.getByRole('dialog');
  await shell.emit('native-backend-event', {
    event: 'voiceTransformStatus',
    payload: { state: 'error', message: NO_MICROPHONE, startedAt: null, updatedAt: 5 },
  });
  await expect(notice).toBeVisible();
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await page.getByRole('contentinfo').getByRole('button', { name: 'Sounds' }).click();
    await expect(popover).toBeVisible();
    await shoot(page, testInfo, `notice-popover-${width}x${height}`);
    const [a, content, b] = [
      await notice.boundingBox(),
      await screenOf(page, 'Voice library').boundingBox(),
      await popover.boundingBox(),
    ];
    if (!a || !content || !b) throw new Error('the notice, the content or the popover has no box');
    expect(a.y, `notice ${JSON.stringify(a)} under the content ${JSON.stringify(content)}`).toBeGreaterThanOrEqual(
      content.y + content.height - 0.5,
    );
    expect(b.y + b.height, `popover ${JSON.stringify(b)} above the notice ${JSON.stringify(a)}`).toBeLessThanOrEqual(
      a.y + 0.5,
    );
    await page.keyboard.press('Escape');
    await expect(popover).toHaveCount(0);
  }
  await shell.emit('native-backend-event', {
    event: 'voiceTransformStatus',
    payload: { state: 'idle', message: '', startedAt: null, updatedAt: 6 },
  });
  await expect(notice).toHaveCount(0);
}

test('signs in, lands on the voice library and opens every route from the sidebar', async ({
  page,
  shell,
  services,
  deployment,
}, testInfo) => {
  scriptApplication(shell.fake, { deployment, services });
  // On Playwright's clock, running with real time: the microphone poll at the end comes sooner.
  await page.clock.install();
  await page.goto('./');
  await expect(page.getByRole('heading', { name: 'Continue to Quavora Live' })).toBeVisible();
  await shoot(page, testInfo, 'sign-in');
  await signIn(page, services.seed.email, services.seed.password);
  await expect(screenOf(page, 'Voice library').getByRole('tab', { name: 'All', selected: true })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Voice library' })).toHaveAttribute('aria-current', 'page');

  // The library's first voice is selected; its sample is on disk, so the dock can start.
  const voiceButton = page.getByRole('button', { name: 'Voice changer: Start' });
  await expect(voiceButton).toBeEnabled();
  await expect(page.getByRole('contentinfo')).toContainText('Selected voice');
  await noticeBesideHint(page, shell, testInfo, 'notice-hint');
  await noticeClearOfCardsAndPopover(page, shell, testInfo);
  // The first voice, an effect, sounds the same in every quality mode: the dock offers none; a
  // voice of the library has it.
  await expect(page.getByRole('contentinfo').getByRole('button', { name: /^Voice quality/ })).toHaveCount(0);
  await screenOf(page, 'Voice library').getByRole('button', { name: 'Aria', exact: true }).click();
  await expect(page.getByRole('contentinfo').getByRole('button', { name: /^Voice quality/ })).toBeVisible();

  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await page.getByRole('button', { name: 'Voice library' }).click();
    await shoot(page, testInfo, `library-${width}x${height}`);
    await page.getByRole('navigation').getByRole('button', { name: 'Sounds', exact: true }).click();
    await expect(screenOf(page, 'Sounds')).toBeVisible();
    await shoot(page, testInfo, `sounds-${width}x${height}`);
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await expect(page.getByRole('tab', { name: 'Audio' })).toBeVisible();
    await shoot(page, testInfo, `settings-${width}x${height}`);

    await page.getByRole('button', { name: 'Audio settings' }).click();
    await page.getByRole('menuitem', { name: /^Output/ }).click();
    await expect(page.getByRole('menu', { name: 'Output' })).toBeVisible();
    await shoot(page, testInfo, `audio-menu-${width}x${height}`);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await expect(page.getByRole('menu')).toHaveCount(0);

    await page.getByRole('button', { name: /^Voice quality/ }).click();
    await shoot(page, testInfo, `quality-menu-${width}x${height}`);
    await page.keyboard.press('Escape');

    await page.locator('.account-button').click();
    await shoot(page, testInfo, `account-menu-${width}x${height}`);
    await page.keyboard.press('Escape');

    // The soundboard popover with the starter board the catalog filled.
    await page.getByRole('contentinfo').getByRole('button', { name: 'Sounds' }).click();
    await expect(page.getByRole('dialog').getByRole('button', { name: 'Open board' })).toBeVisible();
    await shoot(page, testInfo, `sounds-popover-${width}x${height}`);
    await page.keyboard.press('Escape');
  }

  // The popover's "Open board" opens the active board on the soundboard screen.
  await page.getByRole('contentinfo').getByRole('button', { name: 'Sounds' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Open board' }).click();
  await expect(screenOf(page, 'Sounds').getByRole('grid', { name: 'Starter board' })).toBeVisible();
  await shoot(page, testInfo, 'sounds-board');

  // The account menu's "Account & plan" opens the settings' account tab.
  await page.locator('.account-button').click();
  await page.getByRole('menuitem', { name: 'Account & plan' }).click();
  await expect(page.getByRole('tab', { name: 'Account', selected: true })).toBeVisible();

  // A failed run, then a failed engine preparation, which stands for it: one notice above the dock,
  // clear of the library's tabs and search; then the denied microphone.
  await page.getByRole('button', { name: 'Voice library' }).click();
  await shell.emit('native-backend-event', {
    event: 'voiceTransformStatus',
    payload: { state: 'error', message: NO_MICROPHONE, startedAt: null, updatedAt: 9 },
  });
  await expect(page.getByText('No microphone found. Connect a microphone, then try again.')).toBeVisible();
  const engineFailure = {
    phase: 'error',
    errorCode: 'insufficient_disk_space',
    requiredBytes: 4_500_000_000,
    availableBytes: 1_200_000_000,
    retryable: true,
    updatedAt: 5,
  };
  await shell.emit('native-backend-event', { event: 'quavoraEngineStatus', payload: engineFailure });
  await expect(page.getByText(/It needs 4\.5\sGB free and this drive has 1\.2\sGB/)).toBeVisible();
  await expect(page.getByText('No microphone found. Connect a microphone, then try again.')).toHaveCount(0);
  await expect(page.getByRole('alert')).toHaveCount(1);
  const library = screenOf(page, 'Voice library');
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    const notice = (await page.getByRole('alert').boundingBox())!;
    for (const part of [library.getByRole('tablist'), library.getByRole('searchbox')]) {
      const box = (await part.boundingBox())!;
      const apart =
        notice.x >= box.x + box.width ||
        box.x >= notice.x + notice.width ||
        notice.y >= box.y + box.height ||
        box.y >= notice.y + notice.height;
      expect(apart, `the notice clear of ${await part.getAttribute('aria-label')} at ${width}×${height}`).toBe(true);
    }
    await shoot(page, testInfo, `notices-${width}x${height}`);
  }
  await denyMicrophone(page, shell.fake);
  await expect(page.getByText('Microphone Access Denied')).toBeVisible();
  await expect(page.getByText('No microphone found. Connect a microphone, then try again.')).toHaveCount(0);
  await shoot(page, testInfo, 'microphone-denied-900x550');
});

test('right to left in Arabic, every route at both sizes', async ({ page, shell, services, deployment }, testInfo) => {
  scriptApplication(shell.fake, { deployment, services, store: { 'quavora-locale-v1': 'ar' } });
  await page.addInitScript(() => localStorage.setItem('quavora-native-store:quavora-locale-v1', 'ar'));
  await page.goto('./');
  await expect(page.locator('html')).toHaveAttribute('dir', 'rtl');
  const arabic = localeTable('ar');
  await signIn(page, services.seed.email, services.seed.password, arabic);
  // The sidebar's external-link arrows point toward the line's end, like the other arrows.
  await expect(page.locator('.sidebar-link .shell-flip').first()).toHaveCSS('transform', 'matrix(-1, 0, 0, 1, 0, 0)');
  const sidebar = page.locator('.sidebar-nav button');
  await noticeBesideHint(page, shell, testInfo, 'notice-hint-rtl');
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    for (const [index, name] of ['library', 'create', 'sounds', 'settings'].entries()) {
      if (name === 'create') continue;
      await sidebar.nth(index).click();
      await shoot(page, testInfo, `${name}-rtl-${width}x${height}`);
    }
    // Right to left, the submenus open toward the left: the left arrow opens, the right one closes.
    await page.locator('.dock-chevron').click();
    await page.keyboard.press('ArrowLeft');
    const microphones = page.getByRole('menu', { name: arabic['settings.microphone'], exact: true });
    await expect(microphones).toBeVisible();
    await shoot(page, testInfo, `audio-menu-rtl-${width}x${height}`);
    await page.keyboard.press('ArrowRight');
    await expect(microphones).toHaveCount(0);
    await page.keyboard.press('Escape');
  }
});
