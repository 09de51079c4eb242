// What plays in the engine, for the screens: polled at once and then every 250 ms while anything
// plays; each play keeps the time it started, for progress.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { listPlaying as listFromEngine, type PlayingEntry } from './engine';
import { oneAtATime } from './one-at-a-time';

export const PLAYING_POLL_MS = 250;

export interface PlayingState {
  entries: readonly PlayingEntry[];
  // Start time of each play (milliseconds since the epoch).
  startedAt: Readonly<Record<string, number>>;
}

export type Playing = StoreApi<PlayingState> & {
  // Lists now; keeps polling while anything plays.
  refresh(): Promise<void>;
  // A play the pages started themselves, at the time of the press.
  notePlay(playId: string, pressedAt: number): void;
  dispose(): void;
};

export function createPlaying(
  options: { list?: () => Promise<PlayingEntry[] | null>; now?: () => number } = {},
): Playing {
  const list = options.list ?? listFromEngine;
  const now = options.now ?? Date.now;
  const store = createStore<PlayingState>()(() => ({ entries: [], startedAt: {} }));
  let timer: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;

  async function listOnce(): Promise<void> {
    const entries = (await list()) ?? [];
    if (disposed) return;
    const known = store.getState().startedAt;
    const startedAt: Record<string, number> = {};
    for (const entry of entries) startedAt[entry.playId] = known[entry.playId] ?? now() - Math.max(0, entry.elapsedMs);
    store.setState({ entries, startedAt });
    clearTimeout(timer);
    if (entries.length > 0) timer = setTimeout(() => void refresh(), PLAYING_POLL_MS);
  }

  // One listing at a time; a request meanwhile lists once more afterwards.
  const listings = oneAtATime(listOnce);
  const refresh = () => (disposed ? Promise.resolve() : listings());

  return Object.assign(store, {
    refresh,
    notePlay(playId: string, pressedAt: number) {
      store.setState((state) => ({ startedAt: { ...state.startedAt, [playId]: pressedAt } }));
    },
    dispose() {
      disposed = true;
      clearTimeout(timer);
    },
  });
}
