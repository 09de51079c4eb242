// The engine status view's side of engine preparation: asks the backend to prepare the engine
// two animation frames plus 150 ms after the view mounts, keeps the newest package status, and
// prewarms the engine once, 1 s after the first "ready" of a known build.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { ElectronBridge } from '../../lib/bridge/types';
import type { EngineRuntimeStatus } from '../voice-changer/controller';

export const PREPARE_DELAY_MS = 150;
export const ENGINE_PREWARM_DELAY_MS = 1000;
export const PREWARM_VARIANTS: readonly string[] = [
  'win32-x64-directml',
  'win32-x64-nvidia',
  'win32-x64-amd',
  'darwin-arm64-coreml',
  'linux-x86_64-cpu',
];

export interface EngineStatusView {
  // The newest package status accepted, for the banner and the title bar.
  status: EngineRuntimeStatus | null;
}

export type NextFrame = (callback: () => void) => void;

export interface EnginePreparationOptions {
  bridge: Pick<ElectronBridge, 'subscribeQuavoraEngineStatus' | 'prepareQuavoraEngine' | 'prewarmVoiceTransformation'>;
  nextFrame?: NextFrame;
}

export type EnginePreparation = StoreApi<EngineStatusView> & {
  // Takes a status that came as a reply (a retry's) as if it had been pushed.
  accept(status: EngineRuntimeStatus | null): void;
  dispose(): void;
};

export function browserNextFrame(callback: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => callback());
  else setTimeout(callback, 0);
}

export function createEnginePreparation({
  bridge,
  nextFrame = browserNextFrame,
}: EnginePreparationOptions): EnginePreparation {
  const store = createStore<EngineStatusView>()(() => ({ status: null }));
  let prepareTimer: ReturnType<typeof setTimeout> | undefined;
  let prewarmTimer: ReturnType<typeof setTimeout> | undefined;
  let prewarmed = false;
  let disposed = false;

  function accept(status: EngineRuntimeStatus | null): void {
    if (disposed || !status) return;
    const last = store.getState().status?.updatedAt;
    const { updatedAt } = status;
    if (typeof last === 'number' && typeof updatedAt === 'number' && updatedAt < last) return;
    store.setState({ status });
    if (status.phase !== 'ready') {
      clearTimeout(prewarmTimer);
      prewarmTimer = undefined;
      return;
    }
    if (prewarmed || prewarmTimer !== undefined || !PREWARM_VARIANTS.includes(status.variant ?? '')) return;
    prewarmTimer = setTimeout(() => {
      prewarmTimer = undefined;
      prewarmed = true;
      // Prewarming only shortens the first start; a start that needs the engine reports its failure.
      bridge.prewarmVoiceTransformation().catch(() => undefined);
    }, ENGINE_PREWARM_DELAY_MS);
  }

  const unsubscribe = bridge.subscribeQuavoraEngineStatus(accept);
  nextFrame(() =>
    nextFrame(() => {
      if (disposed) return;
      prepareTimer = setTimeout(() => {
        bridge.prepareQuavoraEngine().then(accept, (error: unknown) => console.warn('[engine]', error));
      }, PREPARE_DELAY_MS);
    }),
  );

  return Object.assign(store, {
    accept,
    dispose() {
      disposed = true;
      unsubscribe();
      clearTimeout(prepareTimer);
      clearTimeout(prewarmTimer);
    },
  });
}
