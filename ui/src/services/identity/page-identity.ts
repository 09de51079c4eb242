// The identity as the bridge and the REST client see it: the current ID token and the token
// hand-over. The SDK is loaded on first use, so the page's entry script stays small.
import type { Identity } from '../../lib/bridge/bridge';
import { backendRequest } from '../../lib/shell/transport';
import { handOverToken } from './token-handover';

const loadSdk = async () => (await import('./sdk')).pageIdentitySdk();

function localStore(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

// The signed-in user's ID token (refreshed by the SDK when it is about to expire), or null.
export async function currentIdToken(): Promise<string | null> {
  const sdk = await loadSdk();
  await sdk.ready();
  return (await sdk.currentUser()?.getIdToken()) ?? null;
}

export const pageIdentity: Identity = {
  idToken: currentIdToken,
  handOverToken: () =>
    handOverToken({
      send: (idToken) => backendRequest('setNativeAuthToken', { idToken }),
      storage: localStore(),
      loadSdk,
    }),
};
