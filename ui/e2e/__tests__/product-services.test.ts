// @vitest-environment node
// The identity SDK and the browser sign-in against the product-service stand-ins: accounts,
// password and custom-token sign-in, token refresh and the broker's code exchange.
import { createHash, randomBytes } from 'node:crypto';
import { deleteApp, initializeApp, type FirebaseApp } from 'firebase/app';
import {
  createUserWithEmailAndPassword,
  getAuth,
  inMemoryPersistence,
  sendPasswordResetEmail,
  setPersistence,
  signInWithCustomToken,
  signInWithEmailAndPassword,
  signOut,
  type Auth,
} from 'firebase/auth';
import { FetchProvider } from '@firebase/auth/internal';
import { afterAll, afterEach, beforeAll, beforeEach, expect, it } from 'vitest';
import { startProductServices, type ProductServices } from '../product-services';

let services: ProductServices;
let origin = '';
let seed: ProductServices['seed'];
beforeAll(async () => {
  services = await startProductServices();
  ({ origin, seed } = services);
});
afterAll(() => services.stop());
const IDENTITY_HOSTS = /^https:\/\/(identitytoolkit|securetoken)\.googleapis\.com/;

let app: FirebaseApp;
let auth: Auth;
let sent: string[];

beforeEach(async () => {
  await services.control('reset');
  sent = [];
  // The SDK's requests go to the stand-ins, as the desktop transport would carry them.
  FetchProvider.initialize(
    (input: RequestInfo | URL, init?: RequestInit) => {
      const url = String(input instanceof Request ? input.url : input);
      sent.push(url.replace(IDENTITY_HOSTS, '').split('?')[0]!);
      return fetch(url.replace(IDENTITY_HOSTS, origin), init);
    },
    Headers,
    Response,
  );
  app = initializeApp(
    { apiKey: 'stand-in-key', authDomain: 'stand-in.test', projectId: 'quavora-stand-in', appId: '1:1:web:1' },
    `t${Date.now()}`,
  );
  auth = getAuth(app);
  await setPersistence(auth, inMemoryPersistence);
});
afterEach(() => deleteApp(app));

it('signs up, signs in with the password and refreshes tokens the API accepts', async () => {
  const created = await createUserWithEmailAndPassword(auth, 'new@quavora.test', 'secret-pass');
  expect(created.user.email).toBe('new@quavora.test');
  await signOut(auth);
  await expect(signInWithEmailAndPassword(auth, seed.email, 'wrong')).rejects.toMatchObject({
    code: 'auth/invalid-credential',
  });
  const { user } = await signInWithEmailAndPassword(auth, seed.email, seed.password);
  expect(user.uid).toBe(seed.uid);
  const first = await user.getIdToken();
  const refreshed = await user.getIdToken(true);
  expect(refreshed).not.toBe(first);
  const reply = await fetch(`${origin}/api/v1/user`, { method: 'POST', headers: { Authorization: refreshed } });
  expect(await reply.json()).toMatchObject({ status: 'ok', user: { uid: seed.uid, email: seed.email } });
  await sendPasswordResetEmail(auth, seed.email);
  expect(sent).toEqual([
    '/v1/accounts:signUp',
    '/v1/accounts:lookup',
    '/v1/accounts:signInWithPassword',
    '/v1/accounts:signInWithPassword',
    '/v1/accounts:lookup',
    '/v1/token',
    '/v1/accounts:sendOobCode',
  ]);
});

it('the broker sends the browser back with a code that the exchange turns into a custom token once', async () => {
  const verifier = randomBytes(32).toString('hex');
  const challenge = createHash('sha256').update(verifier).digest('base64url');
  const query = new URLSearchParams({
    provider: 'google',
    reuse_brenmoor_session: '0',
    redirect_uri: 'http://127.0.0.1:40123/auth/callback',
    state: 'state-1',
    code_challenge: challenge,
    source: 'qlive',
  });
  const page = await fetch(`${origin}/live/sign-in?${query}`, { redirect: 'manual' });
  expect(page.status).toBe(302);
  const back = new URL(page.headers.get('location')!);
  expect(back.origin + back.pathname).toBe('http://127.0.0.1:40123/auth/callback');
  expect(back.searchParams.get('state')).toBe('state-1');
  const code = back.searchParams.get('code')!;

  const exchange = (body: unknown) =>
    fetch(`${origin}/api/live/desktop-auth/exchange`, {
      method: 'POST',
      body: JSON.stringify(body),
      headers: { 'Content-Type': 'application/json' },
    });
  expect((await exchange({ code, codeVerifier: 'wrong' })).status).toBe(400);
  // A refused verifier spends the code too.
  const retry = await exchange({ code, codeVerifier: verifier });
  expect(await retry.json()).toMatchObject({ ok: false });

  const again = new URL(
    (await fetch(`${origin}/live/sign-in?${query}`, { redirect: 'manual' })).headers.get('location')!,
  );
  const answer = (await (await exchange({ code: again.searchParams.get('code'), codeVerifier: verifier })).json()) as {
    ok: boolean;
    customToken: string;
  };
  expect(answer.ok).toBe(true);
  const { user } = await signInWithCustomToken(auth, answer.customToken);
  expect(user.uid).toBe(seed.uid);
  await expect(signInWithCustomToken(auth, answer.customToken)).rejects.toMatchObject({
    code: 'auth/invalid-custom-token',
  });

  // Told to refuse, the broker answers the callback with the error; other addresses get nothing.
  await services.control('broker', { body: { refuse: 'access_denied' } });
  const refused = new URL(
    (await fetch(`${origin}/live/sign-in?${query}`, { redirect: 'manual' })).headers.get('location')!,
  );
  expect(refused.searchParams.get('error')).toBe('access_denied');
  query.set('redirect_uri', 'https://elsewhere.test/callback');
  expect((await fetch(`${origin}/live/sign-in?${query}`, { redirect: 'manual' })).status).toBe(400);
});
