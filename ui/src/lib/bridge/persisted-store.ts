// Storage of the pages' persisted stores (zustand's persist middleware) in the bridge's store
// mirror: each store is one key holding the JSON text of `{state, version}`; removing writes
// the empty string. Writes are fire and forget: the writer reports failures itself.
import type { PersistStorage, StorageValue } from 'zustand/middleware';
import { reportedByStoreWriter } from '../dropped-failures';
import type { ElectronBridge } from './types';

type Mirror = Pick<ElectronBridge, 'loadStoreSync' | 'saveStore'>;

// The last write of each key; the writer runs a key's writes in order, so it settles last.
const lastWrites = new Map<string, Promise<void>>();

// Settles once every write of the key issued so far has settled (failed ones included).
export function writesSettled(name: string): Promise<void> {
  return lastWrites.get(name) ?? Promise.resolve();
}

export function mirrorStorage<S>(bridge: Mirror): PersistStorage<S, void> {
  const save = (name: string, text: string) => {
    const write = bridge.saveStore(name, text).catch(reportedByStoreWriter);
    lastWrites.set(name, write);
    void write.then(() => {
      if (lastWrites.get(name) === write) lastWrites.delete(name);
    });
  };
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
