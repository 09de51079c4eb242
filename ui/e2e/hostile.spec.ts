// The application against a broken or hostile outside world (the stand-ins' hostile mode and
// failure injection): lists of the wrong shapes, services out of reach, a refused session and a
// catalogue of thousands of voices.
import type { Page } from '@playwright/test';
import { scriptApplication, signIn } from './application';
import { expect, test } from './fixtures';

test.describe.configure({ timeout: 60_000 });

// The services' refusals and failures, which these tests cause, are logged by the browser too.
test.afterEach(({ guard }) => {
  guard.consoleErrors = guard.consoleErrors.filter((text) => !text.startsWith('Failed to load resource'));
});

const library = (page: Page) => page.getByRole('main', { name: 'Voice library' });
const partFailed = (page: Page) => page.getByText('Something went wrong here.');

test('lists of the wrong shapes, and one kept from an earlier run, never take the window', async ({
  page,
  shell,
  services,
  deployment,
}, testInfo) => {
  await services.control('hostile', { body: { shapes: true } });
  // The account store of an earlier run, kept with a name that is an object.
  const kept = {
    state: {
      voiceLibrary: [{ id: 'kept', name: { en: 'Kept' } }, 7, { id: 'kept', name: 'Twice' }],
      favouriteVoiceIds: ['kept'],
    },
    version: 0,
  };
  scriptApplication(shell.fake, { deployment, services, store: { 'quavora-app-store': JSON.stringify(kept) } });
  await page.goto('./');
  await signIn(page, services.seed.email, services.seed.password);

  const grid = library(page).locator('.vl-grid');
  await expect(grid.locator('[data-voice-id="shape-reversed"]')).toContainText('gnp.exe');
  await expect(grid.locator('[data-voice-id="shape-object-name"]')).toContainText('Unnamed voice');
  await expect(grid.locator('[data-voice-id="shape-empty-name"]')).toContainText('Unnamed voice');
  // The list's first voice came twice: it is there once, and only one card is selected.
  await expect(grid.locator('[data-voice-id="aria"]')).toHaveCount(1);
  await expect(grid.locator('.vl-card-main[aria-pressed="true"]')).toHaveCount(1);
  await page.screenshot({ path: testInfo.outputPath('library.png') });

  await library(page).getByRole('tab', { name: 'Community' }).click();
  await expect(library(page).locator('.vl-community [data-voice-id="shape-reversed"]')).toContainText('gnp.exe');
  await page.getByRole('navigation').getByRole('button', { name: 'Sounds' }).click();
  await expect(page.getByRole('main', { name: 'Sounds' })).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath('sounds.png') });
  await expect(partFailed(page)).toHaveCount(0);
});

test('services out of reach: a notice with a retry, and the community tab once they answer again', async ({
  page,
  shell,
  services,
  deployment,
}, testInfo) => {
  scriptApplication(shell.fake, { deployment, services });
  await services.control('faults', { body: { path: '/api/v1/*', kind: 'status', status: 503 } });
  await page.goto('./');
  await signIn(page, services.seed.email, services.seed.password);
  const notice = page.getByRole('alert').filter({ hasText: "Quavora Live can't reach its online services." });
  await expect(notice).toBeVisible();
  await expect(library(page).getByRole('tab', { name: 'Community' })).toHaveCount(0);
  await page.screenshot({ path: testInfo.outputPath('unreachable.png') });

  await services.control('faults', { method: 'DELETE' });
  await notice.getByRole('button', { name: 'Try again' }).click();
  await expect(notice).toHaveCount(0);
  await expect(library(page).getByRole('tab', { name: 'Community' })).toBeVisible();
});

test('a session the services refuse ends on the sign-in screen, which says why', async ({
  page,
  shell,
  services,
  deployment,
}, testInfo) => {
  scriptApplication(shell.fake, { deployment, services });
  await page.goto('./');
  await signIn(page, services.seed.email, services.seed.password);
  await services.control('hostile', { body: { refuseSessions: true } });
  // The page's next request meets the refusal: one still on its way from the start, else the
  // community tab's.
  await library(page)
    .getByRole('tab', { name: 'Community' })
    .click({ timeout: 5000 })
    .catch(() => undefined);
  // The identity service refused the renewed token as expired, and the screen says so.
  await expect(page.getByRole('alert')).toHaveText('Your sign-in has expired. Sign in again to continue.');
  await expect(page.getByRole('heading', { name: 'Continue to Quavora Live' })).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath('session-ended.png') });
});

test('a session the identity service refuses while the application starts: the sign-in screen gives its reason', async ({
  page,
  shell,
  services,
  deployment,
}, testInfo) => {
  scriptApplication(shell.fake, { deployment, services });
  await page.goto('./');
  await signIn(page, services.seed.email, services.seed.password);
  await expect(library(page)).toBeVisible();
  // The next start restores the stored user, whose look-up the identity service refuses.
  await services.control('hostile', { body: { refuseSessions: true } });
  await page.reload();
  await expect(page.getByRole('heading', { name: 'Continue to Quavora Live' })).toBeVisible();
  await expect(page.getByRole('alert')).toHaveText('You were signed out because this account has been disabled.');
  await page.screenshot({ path: testInfo.outputPath('refused-at-start.png') });
});

test('5,000 voices: the grid holds the rows in view, and a search finds the last ones', async ({
  page,
  shell,
  services,
  deployment,
}, testInfo) => {
  await services.control('hostile', { body: { voices: 5000 } });
  scriptApplication(shell.fake, { deployment, services });
  await page.goto('./');
  await signIn(page, services.seed.email, services.seed.password);
  const grid = library(page).locator('.vl-grid');
  // Five thousand voices come over the wire and through the readers first.
  await expect(grid.locator('[data-voice-id="many-1"]')).toBeVisible({ timeout: 20_000 });
  expect(await grid.locator('[data-voice-id]').count()).toBeLessThan(200);

  const search = library(page).getByRole('searchbox', { name: 'Search voices' });
  await search.pressSequentially('Many voice 4999', { delay: 20 });
  await expect(grid.locator('[data-voice-id]')).toHaveCount(1);
  await expect(grid.locator('[data-voice-id="many-4999"]')).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath('search.png') });

  await search.fill('');
  // The keyboard reaches the last card, far beyond the rows rendered, and comes back.
  await grid.locator('[data-voice-id="many-1"] .vl-card-main').focus();
  await page.keyboard.press('End');
  await expect(grid.locator('[data-cell]').last().locator('button').first()).toBeFocused();
  await expect(grid).toHaveCSS('padding-block-end', '0px');
  await page.keyboard.press('Home');
  await expect(grid.locator('.vl-create')).toBeFocused();
  await page.locator('.vl-screen').evaluate((element) => element.scrollTo(0, element.scrollHeight));
  await expect(grid.locator('[data-voice-id="many-5000"]')).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath('end.png') });
});
