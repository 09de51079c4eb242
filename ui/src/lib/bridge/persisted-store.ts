// Storage of the pages' persisted stores (zustand's persist middleware) in the bridge's store
// mirror: each store is one key holding the JSON text of `{state, version}`; removing writes
// the empty string. Writes are fire and forget: the writer reports failures itself.
import type { PersistStorage, StorageValue } from 'zustand/middleware';
import type { ElectronBridge } from './types';

type Mirror = Pick<ElectronBridge, 'loadStoreSync' | 'saveStore'>;

export function mirrorStorage<S>(bridge: Mirror): PersistStorage<S, void> {
  const save = (name: string, text: string) => void bridge.saveStore(name, text).catch(() => undefined);
  return {
    getItem(name): StorageValue<S> | null {
      const text = bridge.loadStoreSync(name);
      if (!text) return null;
      try {
        const value: unknown = JSON.parse(text);
        if (value === null || typeof value !== 'object' || !('state' in value)) return null;
        const { state, version } = value as { state: S; version?: unknown };
        return typeof version === 'number' ? { state, version } : { state };
      } catch {
        return null;
      }
    },
    setItem: (name, value) => save(name, JSON.stringify(value)),
    removeItem: (name) => save(name, ''),
  };
}
