// Storage for persisted zustand stores: reads the bridge's store mirror synchronously, writes
// through it (fire and forget; the bridge tracks the storage's health). Without a bridge nothing
// is read or kept.
import type { StateStorage } from 'zustand/middleware';

export const mirrorStorage: StateStorage = {
  getItem: (key) => (typeof window === 'undefined' ? null : (window.electron?.loadStoreSync(key) ?? null)),
  setItem: (key, value) => {
    void window.electron?.saveStore(key, value).catch(() => undefined);
  },
  // The store keeps keys for good; a store that resets writes its initial state instead.
  removeItem: () => undefined,
};
