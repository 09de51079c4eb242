// The identity SDK as the pages use it: one application and one authentication instance, the
// signed-in user kept in the page's local storage, no popup or redirect resolver (the pages
// load no frames and no remote scripts), and every request carried by the backend.
import { getApp, getApps, initializeApp } from 'firebase/app';
import {
  browserLocalPersistence,
  createUserWithEmailAndPassword,
  initializeAuth,
  onAuthStateChanged,
  onIdTokenChanged,
  sendPasswordResetEmail,
  signInWithCustomToken,
  signInWithEmailAndPassword,
  signOut,
  type User,
} from 'firebase/auth';
import { FetchProvider } from '@firebase/auth/internal';
import { IDENTITY_CONFIG, missingConfigKeys, notConfiguredMessage, type IdentityConfig } from './config';
import { createIdentityTransport } from './transport';

export interface IdentitySdk {
  currentUser(): User | null;
  // Settles once the stored user has been restored (or found absent).
  ready(): Promise<void>;
  onAuthStateChanged(observer: (user: User | null) => void): () => void;
  onIdTokenChanged(observer: (user: User | null) => void): () => void;
  signInWithCustomToken(token: string): Promise<unknown>;
  signInWithPassword(email: string, password: string): Promise<unknown>;
  createAccount(email: string, password: string): Promise<unknown>;
  sendPasswordReset(email: string, languageCode: string): Promise<void>;
  // A new ID token for the signed-in user; fails when the identity service refuses the session.
  refreshToken(): Promise<void>;
  signOut(): Promise<void>;
  // Why the identity service last refused a session (a token refresh or an account look-up, also
  // the SDK's own while it restores the stored user), as it worded it ("USER_DISABLED"; empty
  // when it gave no reason), and forgets it; null when it refused none since.
  takeSessionRefusal(): string | null;
}

// The identity service's calls that refuse a session: the token refresh and the account look-up.
const SESSION_CALLS = /\/v1\/(token|accounts:lookup)$/;

// The reason of a refusal in the identity service's error form {error: {message: "CODE : detail"}}.
async function refusalReason(response: Response): Promise<string> {
  // A body that is not JSON gives no reason, the same as one without the error member.
  const body: unknown = await response.json().catch(() => undefined);
  const error = typeof body === 'object' && body !== null ? (body as { error?: unknown }).error : undefined;
  const message = typeof error === 'object' && error !== null ? (error as { message?: unknown }).message : undefined;
  return typeof message === 'string' ? (message.split(' : ')[0] ?? '').trim() : '';
}

// The transport with the session refusals it carries noted.
export function watchRefusals(transport: typeof fetch, note: (reason: string) => void): typeof fetch {
  return async (input, init) => {
    const response = await transport(input, init);
    const url = input instanceof Request ? input.url : String(input);
    if (!response.ok && response.status < 500 && SESSION_CALLS.test(new URL(url).pathname))
      note(await refusalReason(response.clone()));
    return response;
  };
}

// Fails with "Firebase Auth is not configured. …" when the configuration is incomplete. The
// transport is installed before the SDK makes its first request.
export function createIdentitySdk(config: IdentityConfig, transport: typeof fetch): IdentitySdk {
  const missing = missingConfigKeys(config);
  if (missing.length > 0) throw new Error(notConfiguredMessage(missing));
  let refusal: string | null = null;
  FetchProvider.initialize(
    watchRefusals(transport, (reason) => (refusal = reason)),
    Headers,
    Response,
  );
  const { apiKey, authDomain, projectId, appId, messagingSenderId, storageBucket } = config;
  const app =
    getApps().length > 0
      ? getApp()
      : initializeApp({ apiKey, authDomain, projectId, appId, messagingSenderId, storageBucket });
  const auth = initializeAuth(app, { persistence: browserLocalPersistence });
  return {
    currentUser: () => auth.currentUser,
    ready: () => auth.authStateReady(),
    onAuthStateChanged: (observer) => onAuthStateChanged(auth, observer),
    onIdTokenChanged: (observer) => onIdTokenChanged(auth, observer),
    signInWithCustomToken: (token) => signInWithCustomToken(auth, token),
    signInWithPassword: (email, password) => signInWithEmailAndPassword(auth, email, password),
    createAccount: (email, password) => createUserWithEmailAndPassword(auth, email, password),
    sendPasswordReset(email, languageCode) {
      auth.languageCode = languageCode;
      return sendPasswordResetEmail(auth, email);
    },
    refreshToken: async () => void (await auth.currentUser?.getIdToken(true)),
    signOut: () => signOut(auth),
    takeSessionRefusal() {
      const reason = refusal;
      refusal = null;
      return reason;
    },
  };
}

function bridge() {
  const api = window.electron;
  if (!api) throw new Error('The page bridge is not installed yet.');
  return api;
}

let page: IdentitySdk | undefined;

// The page's SDK, made on first use; its requests go through `window.electron`.
export function pageIdentitySdk(): IdentitySdk {
  page ??= createIdentitySdk(
    IDENTITY_CONFIG,
    createIdentityTransport({
      send: (request) => bridge().firebaseAuthFetch({ ...request }),
      log: (message) =>
        void bridge().appendPersistentLogs([{ timestamp: Date.now(), level: 'error', source: 'electron', message }]),
      signInHost: IDENTITY_CONFIG.signInHost,
      tokenHost: IDENTITY_CONFIG.tokenHost,
    }),
  );
  return page;
}
