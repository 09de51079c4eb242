// @vitest-environment node
// The pages' identity SDK against the product-service stand-ins, every request carried by the
// shell's identity proxy (as `native_firebase_auth_fetch` does): sign-up, a wrong password,
// sign-in, the token hand-over with its refresh before expiry, and sign-out. (Node has no local
// storage: the SDK keeps the user in memory here; the page tests cover the stored user.)
import { afterAll, beforeAll, expect, it, vi } from 'vitest';
import { IDENTITY_CONFIG } from '../../src/services/identity/config';
import { signInErrorText } from '../../src/services/identity/errors';
import { createIdentitySdk, type IdentitySdk } from '../../src/services/identity/sdk';
import { handOverToken, REFRESH_LEAD_MS } from '../../src/services/identity/token-handover';
import { createIdentityTransport, type AuthFetchRequest } from '../../src/services/identity/transport';
import { startProductServices, type ProductServices } from '../product-services';

let services: ProductServices;
let sdk: IdentitySdk;
const proxied: string[] = [];
const logged: string[] = [];
const handedOver: (string | null)[] = [];

// Like the backend's proxy: https to the deployment's two identity hosts only.
async function proxy({ url, method, headers, body }: AuthFetchRequest) {
  const target = new URL(url);
  if (
    target.protocol !== 'https:' ||
    ![IDENTITY_CONFIG.signInHost, IDENTITY_CONFIG.tokenHost].includes(target.hostname)
  ) {
    throw new Error('Firebase Auth destination is not allowed.');
  }
  proxied.push(`${target.hostname}${target.pathname}`);
  const reply = await fetch(services.origin + target.pathname + target.search, {
    method,
    headers,
    ...(body === undefined ? {} : { body }),
  });
  const type = reply.headers.get('content-type');
  return {
    status: reply.status,
    statusText: reply.statusText,
    headers: type ? { 'content-type': type } : {},
    body: await reply.text(),
  };
}

// The stand-ins accept the token for the product's API.
async function accepted(token: string | null | undefined): Promise<boolean> {
  const reply = await fetch(`${services.origin}/api/v1/user`, {
    method: 'POST',
    headers: { Authorization: token ?? '' },
  });
  return reply.ok;
}

beforeAll(async () => {
  services = await startProductServices();
  sdk = createIdentitySdk(
    IDENTITY_CONFIG,
    createIdentityTransport({
      send: proxy,
      log: (line) => logged.push(line),
      signInHost: IDENTITY_CONFIG.signInHost,
      tokenHost: IDENTITY_CONFIG.tokenHost,
    }),
  );
  await sdk.ready();
});
afterAll(() => services.stop());

it('signs up, answers a wrong password with its text, and signs in with the seed account', async () => {
  await sdk.createAccount('new@quavora.test', 'secret-pass');
  expect(sdk.currentUser()?.email).toBe('new@quavora.test');
  await sdk.signOut();

  const wrong = await sdk.signInWithPassword(services.seed.email, 'not-it').catch((error: unknown) => error);
  expect(signInErrorText(wrong)).toBe('Incorrect email or password.');
  await sdk.signInWithPassword(services.seed.email, services.seed.password);
  expect(sdk.currentUser()?.uid).toBe(services.seed.uid);
  expect(proxied).toContain(`${IDENTITY_CONFIG.signInHost}/v1/accounts:signInWithPassword`);
  expect(logged).toEqual([]);
});

it('hands the token to the backend and a refreshed one five minutes before it expires', async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  try {
    await handOverToken({ send: async (token) => handedOver.push(token), storage: null, loadSdk: async () => sdk });
    await vi.waitFor(() => expect(handedOver).toHaveLength(2));
    const [stored, current] = handedOver;
    expect(stored).toBeNull();
    expect(await accepted(current)).toBe(true);

    await vi.advanceTimersByTimeAsync(3_600_000 - REFRESH_LEAD_MS - 5_000);
    expect(handedOver).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(10_000);
    await vi.waitFor(() => expect(handedOver).toHaveLength(3));
    expect(handedOver[2]).not.toBe(current);
    expect(await accepted(handedOver[2])).toBe(true);
    expect(proxied).toContain(`${IDENTITY_CONFIG.tokenHost}/v1/token`);
  } finally {
    vi.useRealTimers();
  }
});

it('signing out tells the backend there is no user', async () => {
  await sdk.signOut();
  await vi.waitFor(() => expect(handedOver.at(-1)).toBeNull());
});
