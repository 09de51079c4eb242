// The engine loader: keeps every sound pad loaded in the engine. It remembers the path each pad
// was last loaded from; a pass loads the pads that are new or whose path changed, the active
// board first, a few at a time. Without a sound output the pass stops and tries again later.
import type { StoreApi } from 'zustand/vanilla';
import { needsOutput, type EngineReply } from './engine';
import { findPad, type Pad } from './model';
import { oneAtATime } from './one-at-a-time';
import type { SoundboardStore } from './store';

export const LOADER_DELAY_MS = 300;
export const LOADER_RETRY_MS = 5000;
export const LOADS_AT_ONCE = 3;

export interface EngineLoader {
  // A pass after the short delay (restarted by every call).
  schedule(): void;
  // A pass now, or right after the one running.
  requestPass(): Promise<void>;
  remember(padId: string, path: string): void;
  // Forgets what the engine holds (all of it, or these pads).
  forget(padIds?: readonly string[]): void;
  dispose(): void;
}

export function createEngineLoader(
  store: StoreApi<SoundboardStore>,
  load: (pad: Pad) => Promise<EngineReply>,
): EngineLoader {
  const loaded = new Map<string, string>();
  let delayTimer: ReturnType<typeof setTimeout> | undefined;
  let retryTimer: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;

  const needsLoad = (pad: Pad | null): pad is Pad =>
    pad !== null && !pad.voiceId && (!loaded.has(pad.id) || (pad.path !== '' && loaded.get(pad.id) !== pad.path));

  function wanted(): Pad[] {
    const { boards, activeBoardId } = store.getState();
    const ordered = [
      ...boards.filter((board) => board.id === activeBoardId),
      ...boards.filter((board) => board.id !== activeBoardId),
    ];
    return ordered.flatMap((board) => board.pads).filter(needsLoad);
  }

  async function pass(): Promise<void> {
    const queue = wanted();
    let stopped = false;
    const worker = async () => {
      while (!stopped && !disposed && queue.length > 0) {
        // A play may have loaded the pad since the pass began.
        const pad = findPad(store.getState().boards, queue.shift()!.id)?.pad ?? null;
        if (!needsLoad(pad)) continue;
        if (needsOutput(await load(pad))) stopped = true;
      }
    };
    await Promise.all(Array.from({ length: LOADS_AT_ONCE }, worker));
    if (stopped && !disposed) {
      clearTimeout(retryTimer);
      retryTimer = setTimeout(() => void requestPass(), LOADER_RETRY_MS);
    }
  }

  const passes = oneAtATime(pass);
  const requestPass = () => (disposed ? Promise.resolve() : passes());

  return {
    schedule() {
      clearTimeout(delayTimer);
      if (!disposed) delayTimer = setTimeout(() => void requestPass(), LOADER_DELAY_MS);
    },
    requestPass,
    remember: (padId, path) => void loaded.set(padId, path),
    forget(padIds) {
      if (!padIds) loaded.clear();
      else for (const id of padIds) loaded.delete(id);
    },
    dispose() {
      disposed = true;
      clearTimeout(delayTimer);
      clearTimeout(retryTimer);
    },
  };
}
