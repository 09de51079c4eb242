// The account store: the server's user record, the merged voice library and the favourite
// voices, persisted as `quavora-app-store` ({state, version: 0}) through the store mirror, where
// the backend's local control API reads the library too.
import { createStore, type StoreApi } from 'zustand';
import { persist } from 'zustand/middleware';
import { mirrorStorage } from '../../lib/bridge/persisted-store';
import type { ElectronBridge } from '../../lib/bridge/types';
import type { VoiceEntry } from './library';
import type { ServerUser } from './user';

export const ACCOUNT_STORE_KEY = 'quavora-app-store';

export interface AccountData {
  serverUser: ServerUser | null;
  serverUserFetchedAt: number | null;
  voiceLibrary: VoiceEntry[];
  voiceLibraryFetchedAt: number | null;
  favouriteVoiceIds: string[];
}

export interface AccountStore extends AccountData {
  setServerUser(user: ServerUser | null): void;
  setVoiceLibrary(voices: VoiceEntry[]): void;
  updateLibraryVoice(voice: VoiceEntry): void;
  toggleFavourite(voiceId: string): void;
  clearUserData(): void;
}

const EMPTY: AccountData = {
  serverUser: null,
  serverUserFetchedAt: null,
  voiceLibrary: [],
  voiceLibraryFetchedAt: null,
  favouriteVoiceIds: [],
};

export function createAccountStore(
  bridge: Pick<ElectronBridge, 'loadStoreSync' | 'saveStore'>,
  now: () => number = Date.now,
): StoreApi<AccountStore> {
  return createStore<AccountStore>()(
    persist(
      (set) => ({
        ...EMPTY,
        setServerUser: (user) => set({ serverUser: user, serverUserFetchedAt: user ? now() : null }),
        setVoiceLibrary: (voices) => set({ voiceLibrary: voices, voiceLibraryFetchedAt: now() }),
        updateLibraryVoice: (voice) =>
          set((state) => ({ voiceLibrary: state.voiceLibrary.map((entry) => (entry.id === voice.id ? voice : entry)) })),
        toggleFavourite: (voiceId) =>
          set((state) => ({
            favouriteVoiceIds: state.favouriteVoiceIds.includes(voiceId)
              ? state.favouriteVoiceIds.filter((id) => id !== voiceId)
              : [...state.favouriteVoiceIds, voiceId],
          })),
        clearUserData: () =>
          set({ serverUser: null, serverUserFetchedAt: null, voiceLibrary: [], voiceLibraryFetchedAt: null }),
      }),
      {
        name: ACCOUNT_STORE_KEY,
        version: 0,
        storage: mirrorStorage<AccountData>(bridge),
        partialize: ({ serverUser, serverUserFetchedAt, voiceLibrary, voiceLibraryFetchedAt, favouriteVoiceIds }): AccountData => ({
          serverUser,
          serverUserFetchedAt,
          voiceLibrary,
          voiceLibraryFetchedAt,
          favouriteVoiceIds,
        }),
        // Stored values of the wrong shape fall back to the defaults.
        merge: (stored, current) => ({ ...current, ...sanitise(stored) }),
      },
    ),
  );
}

function sanitise(stored: unknown): Partial<AccountData> {
  if (typeof stored !== 'object' || stored === null) return {};
  const value = stored as Record<string, unknown>;
  const time = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  const out: Partial<AccountData> = {};
  if (typeof value['serverUser'] === 'object') out.serverUser = value['serverUser'] as ServerUser | null;
  out.serverUserFetchedAt = time(value['serverUserFetchedAt']);
  if (Array.isArray(value['voiceLibrary'])) {
    out.voiceLibrary = value['voiceLibrary'].filter(
      (v): v is VoiceEntry => typeof v === 'object' && v !== null && typeof (v as VoiceEntry).id === 'string',
    );
  }
  out.voiceLibraryFetchedAt = time(value['voiceLibraryFetchedAt']);
  if (Array.isArray(value['favouriteVoiceIds'])) {
    out.favouriteVoiceIds = value['favouriteVoiceIds'].filter((id): id is string => typeof id === 'string');
  }
  return out;
}

let pageStore: StoreApi<AccountStore> | undefined;

// The page's account store, kept through `window.electron`'s store mirror.
export function pageAccountStore(): StoreApi<AccountStore> {
  const bridge = window.electron;
  if (!bridge) throw new Error('The page bridge is not installed yet.');
  return (pageStore ??= createAccountStore(bridge));
}
