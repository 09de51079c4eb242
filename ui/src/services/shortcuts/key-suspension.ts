// Suspension while a shortcut field records: no backend holds the page's keys, so a press reaches
// nobody: also one that the backend would report only after the suspension has ended (the press
// that ends a shortcut recording). Taking the keys away and giving them back run in turn, after
// whatever gave the backend a key.
import { setListenerKey } from './key-backends';
import type { Entry, RegistryCore } from './registry-core';

export interface Suspension {
  // Whether a suspension is under way: no handler fires.
  active(): boolean;
  // Takes every key away from its backend while suspended.
  takeKeysAway(): Promise<void>;
  // Forgets the keys taken away (they moved to another backend, which does not hold them).
  forgetTaken(): void;
  // Starts a suspension; the returned function (once) ends it.
  suspend(): () => void;
}

export function createSuspension({ entries, system, getState, inTurn }: RegistryCore): Suspension {
  let suspended = 0;
  // The keys a suspension took away from their backend, to give back when it ends.
  let released = new Map<string, Entry>();

  async function takeKeysAway(): Promise<void> {
    if (suspended === 0 || getState().backend === null) return;
    for (const [owner, entry] of entries) {
      if (released.get(owner) === entry) continue;
      released.set(owner, entry);
      if (getState().backend === 'listener') {
        await setListenerKey(owner, null);
      } else {
        await system.take(entry.accelerator);
      }
    }
  }

  // Gives back the keys a suspension took, to the owners that still hold them; a key the backend
  // no longer accepts is dropped.
  async function giveKeysBack(): Promise<void> {
    if (suspended > 0) return;
    const taken = released;
    released = new Map();
    for (const [owner, entry] of taken) {
      if (entries.get(owner) !== entry) continue;
      const restored =
        getState().backend === 'listener'
          ? await setListenerKey(owner, entry.accelerator)
          : await system.set(undefined, entry.accelerator, (pressed) => {
              if (suspended === 0 && entries.get(owner) === entry) entry.handler(pressed);
            });
      if (!restored) entries.delete(owner);
    }
  }

  function suspend(): () => void {
    suspended += 1;
    void inTurn(takeKeysAway);
    let resumed = false;
    return () => {
      if (resumed) return;
      resumed = true;
      suspended -= 1;
      void inTurn(giveKeysBack);
    };
  }

  return {
    active: () => suspended > 0,
    takeKeysAway,
    forgetTaken() {
      released = new Map();
    },
    suspend,
  };
}
