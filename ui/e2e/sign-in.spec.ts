// The pages' identity against the product-service stand-ins: the identity SDK's requests travel
// only through the shell (`native_firebase_auth_fetch`), and the backend receives the tokens.
import type { Route } from '@playwright/test';
import { scriptApplication, signIn } from './application';
import { expect, test } from './fixtures';

test('the pages start, sign in with the seed account through the shell and hand the token to the backend', async ({
  page,
  shell,
  services,
  deployment,
}, testInfo) => {
  const direct: string[] = [];
  const refuseDirect = (route: Route) => {
    direct.push(route.request().url());
    return route.abort('blockedbyclient');
  };
  for (const host of [deployment.identity.signInHost, deployment.identity.tokenHost])
    await page.route(`https://${host}/**`, refuseDirect);

  const proxied: string[] = [];
  let answerGpu!: () => void;
  const gpuAsked = new Promise<void>((resolve) => (answerGpu = resolve));
  scriptApplication(shell.fake, { deployment, services, proxied });
  shell.fake.command('get_gpu_support', async () => {
    await gpuAsked;
    return { status: 'supported', reason: 'cpu_only', vendor: 'cpu', dedicatedMemoryMb: null, model: '' };
  });

  await page.goto('./');
  // The start-up screen shows until the graphics check answers.
  await expect(page.getByRole('status', { name: 'Loading…' })).toBeVisible();
  answerGpu();

  const emailSignIn = page.getByRole('button', { name: 'Continue with email' });
  await expect(emailSignIn).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath('signed-out.png') });

  await emailSignIn.click();
  const form = page.locator('form');
  await form.getByLabel('Email').fill(services.seed.email);
  await form.getByLabel('Password').fill('not-the-password');
  await form.getByRole('button', { name: 'Sign in', exact: true }).click();
  await expect(page.getByRole('alert')).toHaveText('Incorrect email or password.');

  await signIn(page, services.seed.email, services.seed.password);
  await expect(page.getByText(services.seed.email)).toBeVisible();

  // The backend got the signed-in user's token, and the stand-ins accept it.
  const handedOver = () =>
    shell.fake.methodCalls('setNativeAuthToken').map((call) => (call as { idToken: string | null }).idToken);
  await expect.poll(() => handedOver().at(-1)).toEqual(expect.any(String));
  const token = handedOver().at(-1)!;
  const user = await fetch(`${services.origin}/api/v1/user`, { method: 'POST', headers: { Authorization: token } });
  expect(await user.json()).toMatchObject({ status: 'ok', user: { uid: services.seed.uid } });
  expect(proxied).toContain(`POST ${deployment.identity.signInHost}/v1/accounts:signInWithPassword`);
  await page.screenshot({ path: testInfo.outputPath('signed-in.png') });

  // A returning user is restored without a sign-in; the stored token goes to the backend first.
  const before = shell.fake.methodCalls('setNativeAuthToken').length;
  await page.reload();
  await expect(page.getByText(services.seed.email)).toBeVisible();
  expect(handedOver()[before]).toBe(token);

  await page.getByRole('button', { name: new RegExp(services.seed.email) }).click();
  await page.getByRole('menuitem', { name: 'Sign out' }).click();
  await expect(emailSignIn).toBeVisible();
  await expect.poll(() => handedOver().at(-1)).toBeNull();

  expect(direct).toEqual([]);
  expect(shell.fake.callsOf('capture_frontend_error')).toEqual([]);
});
