// The mature-sounds setting against the account's: a full run takes the account's value (or gives
// the account this one when it holds none), and a change of the user's is pushed.
import type { StoreApi } from 'zustand/vanilla';
import { saveSoundboardSettings } from '../api/sounds';
import type { SoundboardStore } from './store';

export interface MatureSetting {
  // Forgets the account's value (another user).
  reset(): void;
  // Whether a value is other than the account's.
  differs(showMature: boolean | null): boolean;
  // A full run's step with the account's value (null: none).
  take(remote: boolean | null): Promise<void>;
  // Pushes the value when the user changed it since a full run read the account's.
  push(): Promise<void>;
}

export function createMatureSetting(store: StoreApi<SoundboardStore>): MatureSetting {
  const state = () => store.getState();
  // The mature-sounds setting as the account has it; undefined until a full run read it.
  let syncedShowMature: boolean | null | undefined;

  async function push(): Promise<void> {
    const { showMature } = state();
    if (showMature === null || syncedShowMature === undefined || showMature === syncedShowMature) return;
    await saveSoundboardSettings({ showMature });
    syncedShowMature = showMature;
  }

  async function take(remote: boolean | null): Promise<void> {
    const local = state().showMature;
    if (remote === null && local !== null) {
      await saveSoundboardSettings({ showMature: local });
      syncedShowMature = local;
      return;
    }
    syncedShowMature = remote;
    store.setState({ showMature: remote });
  }

  return {
    reset() {
      syncedShowMature = undefined;
    },
    differs: (showMature) => showMature !== syncedShowMature,
    take,
    push,
  };
}
