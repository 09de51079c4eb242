// The account store: the server's user record, the merged voice library and the favourite
// voices, persisted as `quavora-app-store` ({state, version: 0}) through the store mirror, where
// the backend's local control API reads the library too.
import { createStore, type StoreApi } from 'zustand';
import { persist } from 'zustand/middleware';
import { mirrorStorage } from '../../lib/bridge/persisted-store';
import type { ElectronBridge } from '../../lib/bridge/types';
import type { VoiceEntry } from './library';
import { readServerUser, type ServerUser } from './user';
import { readVoiceList } from './voice-reader';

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
          set((state) => ({
            voiceLibrary: state.voiceLibrary.map((entry) => (entry.id === voice.id ? voice : entry)),
          })),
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
        partialize: ({
          serverUser,
          serverUserFetchedAt,
          voiceLibrary,
          voiceLibraryFetchedAt,
          favouriteVoiceIds,
        }): AccountData => ({
          serverUser,
          serverUserFetchedAt,
          voiceLibrary,
          voiceLibraryFetchedAt,
          favouriteVoiceIds,
        }),
        // Stored values are read as the server's are: a wrong member falls back to its default, a wrong
        // entry of the library is dropped.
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
  out.serverUser = readServerUser(value['serverUser']);
  out.serverUserFetchedAt = time(value['serverUserFetchedAt']);
  out.voiceLibrary = readVoiceList(value['voiceLibrary']);
  out.voiceLibraryFetchedAt = time(value['voiceLibraryFetchedAt']);
  if (Array.isArray(value['favouriteVoiceIds'])) {
    out.favouriteVoiceIds = [
      ...new Set(value['favouriteVoiceIds'].filter((id): id is string => typeof id === 'string')),
    ];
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
