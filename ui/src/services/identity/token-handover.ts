// Keeps the backend holding the signed-in user's current ID token (method `setNativeAuthToken`):
// at once the token the SDK left in local storage, then every token the SDK produces, with a
// forced refresh shortly before each one expires.
import type { IdentitySdk } from './sdk';

export const REFRESH_LEAD_MS = 300_000;
export const REFRESH_RETRY_MS = 60_000;
const STORED_USER_PREFIX = 'firebase:authUser:';

export interface HandOverOptions {
  send(idToken: string | null): Promise<unknown>;
  storage: Storage | null;
  loadSdk(): Promise<Pick<IdentitySdk, 'onIdTokenChanged'>>;
  now?: () => number;
}

// The access token of the first stored user that has one.
export function storedAccessToken(storage: Storage | null): string | null {
  if (!storage) return null;
  try {
    for (let i = 0; i < storage.length; i += 1) {
      const key = storage.key(i);
      if (!key?.startsWith(STORED_USER_PREFIX)) continue;
      try {
        const token: unknown = JSON.parse(storage.getItem(key) ?? '')?.stsTokenManager?.accessToken;
        if (typeof token === 'string' && token !== '') return token;
      } catch {
        // Not JSON: the next key may do.
      }
    }
  } catch {
    // Storage that cannot be read holds no token.
  }
  return null;
}

export async function handOverToken({ send, storage, loadSdk, now = Date.now }: HandOverOptions): Promise<void> {
  // A hand-over that fails is made good by the next token change, which sends again.
  const deliver = (idToken: string | null) => void send(idToken).catch(() => undefined);
  deliver(storedAccessToken(storage));

  const sdk = await loadSdk();
  let timer: ReturnType<typeof setTimeout> | undefined;
  // Each token change starts a generation; what an older one finishes late is dropped.
  let generation = 0;

  sdk.onIdTokenChanged((user) => {
    clearTimeout(timer);
    timer = undefined;
    const current = ++generation;
    if (!user) {
      deliver(null);
      return;
    }
    const refreshIn = (delayMs: number) => {
      timer = setTimeout(
        () => {
          timer = undefined;
          // A refresh that succeeds changes the token, which schedules the next one.
          user.getIdToken(true).catch(() => {
            if (current === generation) refreshIn(REFRESH_RETRY_MS);
          });
        },
        Math.max(0, delayMs),
      );
    };
    user.getIdTokenResult().then(
      ({ token, expirationTime }) => {
        if (current !== generation) return;
        deliver(token);
        const expiresAt = Date.parse(expirationTime);
        refreshIn(Number.isFinite(expiresAt) ? expiresAt - REFRESH_LEAD_MS - now() : REFRESH_RETRY_MS);
      },
      () => {
        if (current === generation) refreshIn(REFRESH_RETRY_MS);
      },
    );
  });
}
