// @vitest-environment node
import type { User } from 'firebase/auth';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readDesktopAuthAnswer } from '../../../lib/bridge/replies';
import { classifyError } from '../../../lib/reporting/failure-reporter';
import { createAccountStore } from '../../api/account-store';
import type { VoiceEntry } from '../../api/library';
import type { ServerUser } from '../../api/user';
import { ApiError } from '../../api/http';
import {
  BROKER_NOT_CONFIGURED,
  createAccount,
  DESKTOP_SIGN_IN_INCOMPLETE,
  RESTORE_WAIT_MS,
  type AccountDeps,
} from '../account';
import { IDENTITY_CONFIG } from '../config';
import { createIdentitySdk, type IdentitySdk } from '../sdk';

const NOW = Date.UTC(2025, 0, 1, 12);

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const person = (uid: string) => ({ uid, email: `${uid}@quavora.test` }) as unknown as User;
const voices = (id: string): VoiceEntry[] => [{ id } as VoiceEntry];

function setup(changes: Partial<AccountDeps> = {}, persisted?: object) {
  const mirror = new Map<string, string>();
  if (persisted) mirror.set('quavora-app-store', JSON.stringify({ state: persisted, version: 0 }));
  const accountStore = createAccountStore(
    { loadStoreSync: (key) => mirror.get(key) ?? null, saveStore: async () => undefined },
    () => NOW,
  );
  let observer: ((user: User | null) => void) | undefined;
  const sdk = {
    onAuthStateChanged: vi.fn((next: (user: User | null) => void) => {
      observer = next;
      return () => (observer = undefined);
    }),
    signInWithPassword: vi.fn(async () => undefined),
    createAccount: vi.fn(async () => undefined),
    signInWithCustomToken: vi.fn(async () => undefined),
    sendPasswordReset: vi.fn(async () => undefined),
    refreshToken: vi.fn(async () => undefined),
    signOut: vi.fn(async () => observer?.(null)),
    takeSessionRefusal: vi.fn((): string | null => null),
  };
  const deps: AccountDeps = {
    config: IDENTITY_CONFIG,
    sdk: () => sdk as unknown as IdentitySdk,
    bridge: {
      startDesktopAuth: vi.fn(async () => readDesktopAuthAnswer({ ok: true, customToken: 'custom-1', error: null })),
      cancelDesktopAuth: vi.fn(async () => ({ ok: true })),
    },
    accountStore,
    analytics: { trackEvent: vi.fn(), setUserId: vi.fn() },
    reporter: { report: vi.fn(), classify: classifyError },
    registerUser: vi.fn(async () => ({ uid: 'u1', createdAt: new Date(NOW - 86_400_000).toISOString() })),
    fetchVoiceLibrary: vi.fn(async () => voices('v1')),
    now: () => NOW,
    ...changes,
  };
  const account = createAccount(deps);
  const stop = account.start();
  const report = async (user: User | null) => {
    observer?.(user);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { account, value: () => account.store.getState(), deps, sdk, accountStore, report, stop };
}

beforeEach(() => vi.useFakeTimers({ now: NOW }));
afterEach(() => vi.useRealTimers());

describe('configuration', () => {
  it('without the settings sign-in needs the account is misconfigured and never touches the SDK', async () => {
    const config = { ...IDENTITY_CONFIG, apiKey: '', brokerUrl: '  ' };
    const sdk = vi.fn();
    const { value } = setup({ config, sdk });
    expect(value()).toMatchObject({ status: 'misconfigured', missingConfigKeys: ['apiKey', 'brokerUrl'] });
    expect(sdk).not.toHaveBeenCalled();
    await expect(value().signInWithProvider('google')).rejects.toThrow(BROKER_NOT_CONFIGURED);
    expect(() => createIdentitySdk(config, fetch)).toThrow(
      'Firebase Auth is not configured. Missing: apiKey, brokerUrl.',
    );
  });
});

describe('restoring', () => {
  it('turns ready after 1.5 s while the SDK has not reported, and marks the restoration at its first report', async () => {
    const { value, report } = setup();
    await vi.advanceTimersByTimeAsync(RESTORE_WAIT_MS - 1);
    expect(value().status).toBe('loading');
    await vi.advanceTimersByTimeAsync(1);
    expect(value()).toMatchObject({ status: 'ready', restorationComplete: false });
    await report(null);
    expect(value()).toMatchObject({ status: 'ready', restorationComplete: true, user: null });
  });

  it('a stored user whose session the identity service refused is signed out with its reason', async () => {
    const { value, sdk, report } = setup();
    sdk.takeSessionRefusal.mockReturnValueOnce('USER_DISABLED');
    await report(null);
    expect(value()).toMatchObject({
      status: 'ready',
      user: null,
      signOutReason: 'session_ended',
      signOutDetail: 'USER_DISABLED',
    });
    await value().signInWithEmail('u1@quavora.test', 'secret', 'sign-in');
    expect(value()).toMatchObject({ signOutReason: null, signOutDetail: null });
  });

  it('nobody stored, or a stored user that came back: no reason', async () => {
    const nobody = setup();
    await nobody.report(null);
    expect(nobody.value()).toMatchObject({ signOutReason: null, signOutDetail: null });
    const back = setup();
    await back.report(person('u1'));
    expect(back.value()).toMatchObject({ signOutReason: null, signOutDetail: null });
    expect(back.sdk.takeSessionRefusal).not.toHaveBeenCalled();
  });

  it('turns ready at once when the SDK reports first', async () => {
    const { value, report } = setup();
    await report(person('u1'));
    expect(value()).toMatchObject({ status: 'ready', restorationComplete: true, user: { uid: 'u1' } });
  });
});

describe('the signed-in user', () => {
  it('sets the analytics id, loads the server user (the newest fetch wins) and the voice library', async () => {
    const fetches = [deferred<ServerUser>(), deferred<ServerUser>()];
    const registerUser = vi.fn(() => fetches[registerUser.mock.calls.length - 1]!.promise);
    const { value, deps, accountStore, report } = setup({ registerUser }, { serverUser: { uid: 'stored' } });
    expect(value().serverUser).toEqual({ uid: 'stored' });

    await report(person('u1'));
    expect(deps.analytics.setUserId).toHaveBeenCalledWith('u1');
    expect(value().serverUserLoading).toBe(true);
    const refreshed = value().refreshServerUser();
    fetches[1]!.resolve({ uid: 'u1', plan: 'newer' });
    await refreshed;
    fetches[0]!.resolve({ uid: 'u1', plan: 'older' });
    await vi.advanceTimersByTimeAsync(0);
    expect(value()).toMatchObject({ serverUser: { plan: 'newer' }, serverUserLoading: false });
    expect(accountStore.getState()).toMatchObject({ serverUser: { plan: 'newer' }, voiceLibrary: voices('v1') });
  });

  it('a failed server-user fetch is reported and leaves the user signed in without a server user', async () => {
    const error = new Error('Failed to fetch');
    const { value, deps, report } = setup(
      { registerUser: vi.fn(async () => Promise.reject(error)) },
      { serverUser: { uid: 'stored' } },
    );
    await report(person('u1'));
    expect(deps.reporter.report).toHaveBeenCalledWith('account-load', 'network_failed', {}, 60_000, error);
    expect(value()).toMatchObject({ user: { uid: 'u1' }, serverUser: null, serverUserLoading: false });
  });

  it('refreshUserOnly shares one request among its callers and sends no analytics', async () => {
    const { value, deps, report } = setup();
    await report(person('u1'));
    vi.mocked(deps.registerUser).mockClear();
    const [a, b] = await Promise.all([value().refreshUserOnly(), value().refreshUserOnly()]);
    expect(deps.registerUser).toHaveBeenCalledOnce();
    expect(a).toBe(b);
    expect(deps.analytics.trackEvent).not.toHaveBeenCalled();
  });

  it.each([
    [
      'an account made a minute ago',
      60_000,
      [
        ['sign_up', { provider: 'email' }],
        ['login', { provider: 'email', is_new_user: true }],
      ],
    ],
    ['an older account', 600_000, [['login', { provider: 'email', is_new_user: false }]]],
  ])('after an e-mail sign-in, %s sends the login analytics once', async (_case, age, events) => {
    const { value, deps, sdk, report } = setup({
      registerUser: vi.fn(async () => ({ createdAt: new Date(NOW - age).toISOString() })),
    });
    await report(null);
    await value().signInWithEmail(' new@quavora.test ', 'pw', 'sign-up');
    expect(sdk.createAccount).toHaveBeenCalledWith('new@quavora.test', 'pw');
    await report(person('u1'));
    await value().refreshServerUser();
    expect(vi.mocked(deps.analytics.trackEvent).mock.calls).toEqual(events);
  });

  it('reloads the voice library once per language and drops an answer for a language no longer shown', async () => {
    const loads: Record<string, ReturnType<typeof deferred<VoiceEntry[]>>> = {};
    let locale = 'en';
    const fetchVoiceLibrary = vi.fn(() => (loads[locale] = deferred<VoiceEntry[]>()).promise);
    const { account, accountStore, report } = setup({ fetchVoiceLibrary });
    await report(person('u1'));
    const change = (next: string) => account.setLocale((locale = next));
    change('de');
    change('de');
    expect(fetchVoiceLibrary).toHaveBeenCalledTimes(2);
    loads['de']!.resolve(voices('v-de'));
    loads['en']!.resolve(voices('v-en'));
    await vi.advanceTimersByTimeAsync(0);
    expect(accountStore.getState().voiceLibrary).toEqual(voices('v-de'));

    change('fr');
    loads['fr']!.reject(new Error('offline'));
    await vi.advanceTimersByTimeAsync(0);
    change('fr');
    expect(fetchVoiceLibrary).toHaveBeenCalledTimes(3);
    change('de');
    change('fr');
    expect(fetchVoiceLibrary).toHaveBeenCalledTimes(5);
  });

  it('signing out clears the user, the server user and the library but keeps the favourites', async () => {
    const { value, deps, sdk, accountStore, report } = setup();
    await report(person('u1'));
    accountStore.getState().toggleFavourite('v1');
    await value().signOutUser();
    expect(deps.analytics.trackEvent).toHaveBeenCalledWith('sign_out');
    expect(deps.analytics.setUserId).toHaveBeenLastCalledWith(null);
    expect(sdk.signOut).toHaveBeenCalledOnce();
    expect(value()).toMatchObject({ user: null, serverUser: null });
    expect(accountStore.getState()).toMatchObject({ serverUser: null, voiceLibrary: [], favouriteVoiceIds: ['v1'] });
    expect(value().signOutReason).toBeNull();
  });
});

describe('a session the services refuse', () => {
  // [what happens when the token is renewed and the session asked again, signed out with the reason]
  it.each([
    ['both answer', undefined, undefined, false],
    [
      'the identity service refuses the new token',
      new Error('Firebase: Error (auth/user-token-expired).'),
      undefined,
      true,
    ],
    ['the API still refuses it', undefined, new ApiError('session_revoked', 401), true],
    ['the API fails otherwise', undefined, new ApiError('Server request failed: 503', 503), false],
  ])('%s', async (_what, refreshError, registerError, signedOut) => {
    const { account, value, sdk, deps, report } = setup();
    await report(person('u1'));
    sdk.refreshToken.mockImplementation(async () => {
      if (refreshError) throw refreshError;
    });
    vi.mocked(deps.registerUser).mockImplementation(async () => {
      if (registerError) throw registerError;
      return { uid: 'u1' };
    });
    // Refusals while the check runs join it.
    await Promise.all([account.sessionRefused(), account.sessionRefused()]);
    expect(sdk.refreshToken).toHaveBeenCalledTimes(1);
    expect(sdk.signOut).toHaveBeenCalledTimes(signedOut ? 1 : 0);
    expect(value()).toMatchObject(
      signedOut ? { user: null, signOutReason: 'session_ended', signOutDetail: '' } : { signOutReason: null },
    );
    if (signedOut) expect(deps.analytics.trackEvent).toHaveBeenCalledWith('sign_out');
  });

  it('a user the identity SDK drops by itself is signed out with the reason; the next sign-in clears it', async () => {
    const { value, sdk, report } = setup();
    await report(person('u1'));
    sdk.takeSessionRefusal.mockReturnValueOnce('TOKEN_EXPIRED');
    await report(null);
    expect(sdk.signOut).toHaveBeenCalledOnce();
    expect(value()).toMatchObject({ signOutReason: 'session_ended', signOutDetail: 'TOKEN_EXPIRED' });
    await value().signInWithEmail('u1@quavora.test', 'secret', 'sign-in');
    expect(value().signOutReason).toBeNull();
  });
});

describe('browser sign-in', () => {
  it('asks the backend with the broker and the language, and signs the SDK in with the custom token', async () => {
    const { account, value, deps, sdk } = setup();
    account.setLocale('de');
    await value().signInWithProvider('brenmoor');
    expect(deps.bridge.startDesktopAuth).toHaveBeenCalledWith({
      provider: 'google',
      reuseBrenmoorSession: true,
      authBrokerUrl: 'https://quavora.test/live/sign-in',
      locale: 'de',
    });
    expect(sdk.signInWithCustomToken).toHaveBeenCalledWith('custom-1');
    await value().signInWithProvider('apple');
    expect(deps.bridge.startDesktopAuth).toHaveBeenLastCalledWith(
      expect.objectContaining({ provider: 'apple', reuseBrenmoorSession: false }),
    );
  });

  it.each([
    [{ ok: false, customToken: null, error: 'Sign-in cancelled.' }, 'Sign-in cancelled.'],
    [{ ok: true, customToken: null, error: null }, DESKTOP_SIGN_IN_INCOMPLETE],
  ])('fails with the backend answer %o', async (answer, text) => {
    const { value, sdk } = setup({
      bridge: { startDesktopAuth: vi.fn(async () => readDesktopAuthAnswer(answer)), cancelDesktopAuth: vi.fn() },
    });
    await expect(value().signInWithProvider('x')).rejects.toThrow(text);
    expect(sdk.signInWithCustomToken).not.toHaveBeenCalled();
  });

  it('cancels through the backend and sends password resets in the interface language', async () => {
    const { account, value, deps, sdk } = setup();
    account.setLocale('fr');
    await value().cancelSignIn();
    expect(deps.bridge.cancelDesktopAuth).toHaveBeenCalledOnce();
    await value().sendPasswordReset(' a@quavora.test ');
    expect(sdk.sendPasswordReset).toHaveBeenCalledWith('a@quavora.test', 'fr');
  });
});
