// The developer overrides: presentation mode, a fixed latency window and a looped test recording
// for the next voice-changer start. Persisted through the store mirror; for accounts without
// developer access they read as off.
import { persist } from 'zustand/middleware';
import { createStore, type StoreApi } from 'zustand/vanilla';
import { mirrorStorage } from '../../lib/bridge/persisted-store';
import type { ElectronBridge } from '../../lib/bridge/types';
import { isDeveloper } from './developers';

export const DEV_OVERRIDES_KEY = 'quavora-dev-overrides';

export interface LatencyOverride {
  currentMs: number;
  futureMs: number;
  smoothMs: number;
  marginMs: number;
}

export type LatencyField = keyof LatencyOverride;

export const LATENCY_DEFAULTS: Readonly<LatencyOverride> = { currentMs: 40, futureMs: 20, smoothMs: 5, marginMs: 10 };

// The panel's number fields, in order.
export const LATENCY_FIELDS: readonly { field: LatencyField; label: string; min: number; max: number }[] = [
  { field: 'currentMs', label: 'Chunk (ms)', min: 10, max: 640 },
  { field: 'futureMs', label: 'Lookahead (ms)', min: 0, max: 240 },
  { field: 'smoothMs', label: 'Crossfade (ms)', min: 1, max: 80 },
  { field: 'marginMs', label: 'Output margin (ms)', min: 0, max: 200 },
];

export interface DevOverrides {
  presentationMode: boolean;
  latencyOverride: LatencyOverride | null;
  // The empty path means "on, nothing chosen yet".
  testInputFile: string | null;
}

export interface DevOverridesStore extends DevOverrides {
  setPresentationMode(on: boolean): void;
  // On sets the defaults, off clears the override.
  setLatencyOverrideEnabled(on: boolean): void;
  // A number is rounded and stored; anything else is ignored.
  setLatencyField(field: LatencyField, value: number): void;
  setTestInputFile(path: string | null): void;
}

// A reference sample chosen in the developer panel for the next start (the empty path: on,
// nothing chosen yet). It lives with the main view, not in the store.
export interface ReferenceOverride {
  refWav: string;
}

export const NO_OVERRIDES: Readonly<DevOverrides> = {
  presentationMode: false,
  latencyOverride: null,
  testInputFile: null,
};

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

function readLatency(value: unknown): LatencyOverride | null {
  if (value === null || typeof value !== 'object') return null;
  const fields = value as Record<string, unknown>;
  const override = { ...LATENCY_DEFAULTS };
  for (const { field } of LATENCY_FIELDS) {
    const number = fields[field];
    if (!isNumber(number)) return null;
    override[field] = number;
  }
  return override;
}

// Stored values of the right shape; anything else stays at its default.
function readStored(value: unknown): Partial<DevOverrides> {
  if (value === null || typeof value !== 'object') return {};
  const { presentationMode, latencyOverride, testInputFile } = value as Record<string, unknown>;
  return {
    presentationMode: presentationMode === true,
    latencyOverride: readLatency(latencyOverride),
    testInputFile: typeof testInputFile === 'string' ? testInputFile : null,
  };
}

export function createDevOverridesStore(
  bridge: Pick<ElectronBridge, 'loadStoreSync' | 'saveStore'>,
): StoreApi<DevOverridesStore> {
  return createStore<DevOverridesStore>()(
    persist(
      (set, get) => ({
        ...NO_OVERRIDES,
        setPresentationMode: (presentationMode) => set({ presentationMode }),
        setLatencyOverrideEnabled: (on) => set({ latencyOverride: on ? { ...LATENCY_DEFAULTS } : null }),
        setLatencyField(field, value) {
          const current = get().latencyOverride;
          if (!current || !isNumber(value)) return;
          set({ latencyOverride: { ...current, [field]: Math.round(value) } });
        },
        setTestInputFile: (testInputFile) => set({ testInputFile }),
      }),
      {
        name: DEV_OVERRIDES_KEY,
        version: 0,
        storage: mirrorStorage<DevOverrides>(bridge),
        partialize: ({ presentationMode, latencyOverride, testInputFile }): DevOverrides => ({
          presentationMode,
          latencyOverride,
          testInputFile,
        }),
        merge: (stored, current) => ({ ...current, ...readStored(stored) }),
      },
    ),
  );
}

// The overrides that apply to an account: the stored ones for developers, none for anyone else.
export function overridesFor(overrides: DevOverrides, email: string | null | undefined): DevOverrides {
  if (!isDeveloper(email)) return NO_OVERRIDES;
  const { presentationMode, latencyOverride, testInputFile } = overrides;
  return { presentationMode, latencyOverride, testInputFile };
}

let pageStore: StoreApi<DevOverridesStore> | undefined;

// The page's overrides, kept through `window.electron`'s store mirror.
export function pageDevOverrides(): StoreApi<DevOverridesStore> {
  const bridge = window.electron;
  if (!bridge) throw new Error('The page bridge is not installed yet.');
  return (pageStore ??= createDevOverridesStore(bridge));
}
