// The account as the screens see it: whether the identity SDK has restored the user, the user,
// the backend's user record and the voice library that follow it, and the sign-in and sign-out
// operations. The React provider (provider.tsx) gives this to the screens.
import type { User } from 'firebase/auth';
import { createStore, type StoreApi } from 'zustand';
import type { ElectronBridge } from '../../lib/bridge/types';
import type { FailureReporter } from '../../lib/reporting/failure-reporter';
import type { Analytics } from '../analytics/client';
import type { AccountStore } from '../api/account-store';
import { ApiError } from '../api/http';
import type { VoiceEntry } from '../api/library';
import type { ServerUser } from '../api/user';
import { missingConfigKeys, type IdentityConfig } from './config';
import type { IdentitySdk } from './sdk';

export type AccountStatus = 'loading' | 'ready' | 'misconfigured';
export type SignInProvider = 'google' | 'apple' | 'x' | 'brenmoor';
export type EmailMode = 'sign-up' | 'sign-in';
// Why the last session ended without the user signing out: the services refused it.
export type SignOutReason = 'session_ended';

export const RESTORE_WAIT_MS = 1_500;
export const NEW_ACCOUNT_MS = 300_000;
export const ACCOUNT_LOAD_REPORT_MS = 60_000;
export const BROKER_NOT_CONFIGURED = 'Desktop auth broker URL is not configured.';
export const DESKTOP_SIGN_IN_INCOMPLETE = 'Desktop sign-in did not complete.';

export interface AccountValue {
  status: AccountStatus;
  restorationComplete: boolean;
  user: User | null;
  serverUser: ServerUser | null;
  serverUserLoading: boolean;
  missingConfigKeys: string[];
  // Set when the session ended without the user signing out (also while the stored user was
  // restored at start-up); the sign-in screen says so, with the identity service's reason
  // ("USER_DISABLED") when it gave one, else empty.
  signOutReason: SignOutReason | null;
  signOutDetail: string | null;
  refreshServerUser(): Promise<void>;
  refreshUserOnly(): Promise<ServerUser | null>;
  signInWithProvider(provider: SignInProvider): Promise<void>;
  signInWithEmail(email: string, password: string, mode: EmailMode | string): Promise<void>;
  sendPasswordReset(email: string): Promise<void>;
  cancelSignIn(): Promise<void>;
  signOutUser(): Promise<void>;
}

export interface AccountDeps {
  config: IdentityConfig;
  // The SDK, made on first use; throws while the configuration is incomplete.
  sdk(): IdentitySdk;
  bridge: Pick<ElectronBridge, 'startDesktopAuth' | 'cancelDesktopAuth'>;
  accountStore: StoreApi<AccountStore>;
  analytics: Pick<Analytics, 'trackEvent' | 'setUserId'>;
  reporter: FailureReporter;
  registerUser(): Promise<ServerUser>;
  fetchVoiceLibrary(): Promise<VoiceEntry[]>;
  now?: () => number;
}

export interface Account {
  store: StoreApi<AccountValue>;
  // Follows the SDK's authentication state; answers the function that stops following it.
  start(): () => void;
  // The interface language: the voice library is loaded per language.
  setLocale(locale: string): void;
  // The product API refused the signed-in user's token (401): the token is renewed and the
  // session checked once; a session the identity service or the API still refuses is signed out
  // with the reason. Refusals while a check runs join it.
  sessionRefused(): Promise<void>;
}

export function createAccount(deps: AccountDeps): Account {
  const { config, bridge, accountStore, analytics, reporter, now = Date.now } = deps;
  const missing = missingConfigKeys(config);
  let locale = 'en';
  let lastUid: string | null | undefined;
  let seenUser = false;
  // Only the newest server-user fetch applies its result.
  let serverFetch = 0;
  let fetchesWithAnalytics = 0;
  let sharedRefresh: Promise<ServerUser | null> | undefined;
  let rememberedProvider: string | null = null;
  let libraryKey: string | null = null;
  // Set from a sign-out until the SDK reports nobody, so a user lost otherwise is told why.
  let expectSignOut = false;
  let sessionCheck: Promise<void> | undefined;

  const set = (changes: Partial<AccountValue>) => store.setState(changes);

  async function fetchServerUser(withAnalytics: boolean): Promise<ServerUser | null> {
    const mine = ++serverFetch;
    if (withAnalytics) set({ serverUserLoading: ++fetchesWithAnalytics > 0 });
    try {
      const record = await deps.registerUser();
      if (mine === serverFetch) {
        set({ serverUser: record });
        accountStore.getState().setServerUser(record);
        if (withAnalytics && rememberedProvider) sendLogin(rememberedProvider, record);
      }
      return record;
    } catch (error) {
      reporter.report(
        'account-load',
        reporter.classify(error, 'account_load_failed'),
        {},
        ACCOUNT_LOAD_REPORT_MS,
        error,
      );
      if (mine === serverFetch) set({ serverUser: null });
      return null;
    } finally {
      if (withAnalytics) {
        if (mine === serverFetch) rememberedProvider = null;
        set({ serverUserLoading: --fetchesWithAnalytics > 0 });
      }
    }
  }

  function sendLogin(provider: string, record: ServerUser): void {
    const created = Date.parse(record.createdAt ?? '');
    const isNew = Number.isFinite(created) && now() - created < NEW_ACCOUNT_MS;
    if (isNew) analytics.trackEvent('sign_up', { provider });
    analytics.trackEvent('login', { provider, is_new_user: isNew });
  }

  function loadLibrary(): void {
    const user = store.getState().user;
    if (!user) return;
    const key = `${user.uid}:${locale}`;
    if (key === libraryKey) return;
    libraryKey = key;
    deps.fetchVoiceLibrary().then(
      (library) => {
        if (libraryKey === key) accountStore.getState().setVoiceLibrary(library);
      },
      () => {
        if (libraryKey === key) libraryKey = null;
      },
    );
  }

  function onUser(user: User | null): void {
    const previous = lastUid;
    lastUid = user?.uid ?? null;
    set({ user });
    if (previous === lastUid) return;
    analytics.setUserId(lastUid);
    const expected = expectSignOut;
    expectSignOut = false;
    if (user) {
      seenUser = true;
      void fetchServerUser(true);
      loadLibrary();
      return;
    }
    libraryKey = null;
    serverFetch += 1;
    set({ serverUser: null });
    if (seenUser) accountStore.getState().clearUserData();
    // The identity service ended the session on its own (a refused token refresh).
    if (previous && !expected) void endSession();
  }

  async function signOut(): Promise<void> {
    expectSignOut = true;
    analytics.trackEvent('sign_out');
    analytics.setUserId(null);
    set({ serverUser: null });
    accountStore.getState().clearUserData();
    try {
      await deps.sdk().signOut();
    } catch (error) {
      expectSignOut = false;
      throw error;
    }
  }

  // The identity service's reason for the refusal that ended the session, if it refused it.
  function sessionEnded(): Partial<AccountValue> {
    return { signOutReason: 'session_ended', signOutDetail: deps.sdk().takeSessionRefusal() ?? '' };
  }

  // Signs out with the reason the sign-in screen gives.
  async function endSession(): Promise<void> {
    set(sessionEnded());
    // The session has already ended; the identity service's refusal to sign out changes nothing.
    await signOut().catch(() => undefined);
  }

  async function checkSession(): Promise<void> {
    const uid = store.getState().user?.uid;
    if (!uid) return;
    try {
      await deps.sdk().refreshToken();
      await deps.registerUser();
    } catch (error) {
      const refused = !(error instanceof ApiError) || error.status === 401;
      if (refused && store.getState().user?.uid === uid) await endSession();
    }
  }

  // Runs a sign-in with the provider remembered for the login analytics; a failed one leaves
  // the earlier memory as it was.
  async function signingIn(provider: string, run: () => Promise<unknown>): Promise<void> {
    const before = rememberedProvider;
    rememberedProvider = provider;
    try {
      await run();
    } catch (error) {
      if (rememberedProvider === provider) rememberedProvider = before;
      throw error;
    }
  }

  const store: StoreApi<AccountValue> = createStore<AccountValue>()(() => ({
    status: missing.length > 0 ? 'misconfigured' : 'loading',
    restorationComplete: false,
    user: null,
    serverUser: accountStore.getState().serverUser,
    serverUserLoading: false,
    missingConfigKeys: missing,
    signOutReason: null,
    signOutDetail: null,

    refreshServerUser: async () => void (await fetchServerUser(true)),
    refreshUserOnly() {
      sharedRefresh ??= fetchServerUser(false).finally(() => (sharedRefresh = undefined));
      return sharedRefresh;
    },

    async signInWithProvider(provider) {
      set({ signOutReason: null, signOutDetail: null });
      if (!config.brokerUrl.trim()) throw new Error(BROKER_NOT_CONFIGURED);
      const answer = await bridge.startDesktopAuth({
        provider: provider === 'brenmoor' ? 'google' : provider,
        reuseBrenmoorSession: provider === 'brenmoor',
        authBrokerUrl: config.brokerUrl,
        locale,
      });
      const token = answer.customToken;
      if (!answer.ok || !token) throw new Error(answer.error ?? DESKTOP_SIGN_IN_INCOMPLETE);
      await signingIn(provider, () => deps.sdk().signInWithCustomToken(token));
    },
    async signInWithEmail(email, password, mode) {
      set({ signOutReason: null, signOutDetail: null });
      const address = email.trim();
      await signingIn('email', () =>
        mode === 'sign-up'
          ? deps.sdk().createAccount(address, password)
          : deps.sdk().signInWithPassword(address, password),
      );
    },
    sendPasswordReset: (email) => deps.sdk().sendPasswordReset(email.trim(), locale),
    cancelSignIn: async () => void (await bridge.cancelDesktopAuth()),
    signOutUser: signOut,
  }));

  return {
    store,
    start() {
      if (missing.length > 0) return () => undefined;
      const timer = setTimeout(() => {
        if (store.getState().status === 'loading') set({ status: 'ready' });
      }, RESTORE_WAIT_MS);
      let first = true;
      const stop = deps.sdk().onAuthStateChanged((user) => {
        if (first) {
          first = false;
          clearTimeout(timer);
          set({ status: 'ready', restorationComplete: true });
          // The stored user did not come back because the identity service refused its session.
          const refusal = user ? null : deps.sdk().takeSessionRefusal();
          if (refusal !== null) set({ signOutReason: 'session_ended', signOutDetail: refusal });
        }
        onUser(user);
      });
      return () => {
        clearTimeout(timer);
        stop();
      };
    },
    sessionRefused() {
      sessionCheck ??= checkSession().finally(() => (sessionCheck = undefined));
      return sessionCheck;
    },
    setLocale(next) {
      if (next === locale) return;
      locale = next;
      loadLibrary();
    },
  };
}
