// The audio-device inventory: entries as the engine lists them, the stored copy of the last
// applied list, and the single-flight discovery through the bridge.
import type { JsonObject } from '../../lib/bridge/types';

export interface DeviceEntry {
  id: string;
  name: string;
  maxInputChannels: number;
  maxOutputChannels: number;
  defaultSampleRate: number;
  isDefaultInput?: boolean;
  isDefaultOutput?: boolean;
  legacyIds?: string[];
}

export const AUDIO_DEVICES_KEY = 'quavora-audio-devices-v1';
export const DISCOVERY_TIMEOUT_MS = 6000;
export const DISCOVERY_TIMED_OUT = 'Native audio-device discovery timed out.';

export interface DiscoveryResult {
  ok: boolean;
  devices: DeviceEntry[];
  error?: string;
}

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

// An entry with text `id` and `name` and numeric channel counts and rate; anything else is null.
export function readDeviceEntry(value: unknown): DeviceEntry | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const {
    id,
    name,
    maxInputChannels,
    maxOutputChannels,
    defaultSampleRate,
    isDefaultInput,
    isDefaultOutput,
    legacyIds,
  } = value as Record<string, unknown>;
  if (typeof id !== 'string' || typeof name !== 'string') return null;
  if (!isNumber(maxInputChannels) || !isNumber(maxOutputChannels) || !isNumber(defaultSampleRate)) return null;
  const entry: DeviceEntry = { id, name, maxInputChannels, maxOutputChannels, defaultSampleRate };
  if (typeof isDefaultInput === 'boolean') entry.isDefaultInput = isDefaultInput;
  if (typeof isDefaultOutput === 'boolean') entry.isDefaultOutput = isDefaultOutput;
  if (Array.isArray(legacyIds))
    entry.legacyIds = legacyIds.filter((legacy): legacy is string => typeof legacy === 'string');
  return entry;
}

export function readDeviceList(value: unknown): DeviceEntry[] {
  if (!Array.isArray(value)) return [];
  return value.map(readDeviceEntry).filter((entry): entry is DeviceEntry => entry !== null);
}

// The stored inventory; unreadable text gives an empty list.
export function parseStoredInventory(text: string | null): DeviceEntry[] {
  if (!text) return [];
  try {
    return readDeviceList(JSON.parse(text));
  } catch {
    return [];
  }
}

export const hasInput = (device: DeviceEntry) => device.maxInputChannels > 0;
export const hasOutput = (device: DeviceEntry) => device.maxOutputChannels > 0;

// While a discovery runs every caller shares it; the backend call races a time-out whose answer
// is an ordinary failure. A backend call that throws rejects every waiting caller.
export function createDiscovery(
  list: () => Promise<JsonObject>,
  timeoutMs = DISCOVERY_TIMEOUT_MS,
): () => Promise<DiscoveryResult> {
  let pending: Promise<DiscoveryResult> | null = null;

  async function discover(): Promise<DiscoveryResult> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timedOut = new Promise<DiscoveryResult>((resolve) => {
      timer = setTimeout(() => resolve({ ok: false, devices: [], error: DISCOVERY_TIMED_OUT }), timeoutMs);
    });
    const answered = list().then((reply): DiscoveryResult => {
      const error = typeof reply?.['error'] === 'string' ? reply['error'] : undefined;
      return { ok: reply?.['ok'] === true, devices: readDeviceList(reply?.['devices']), ...(error ? { error } : {}) };
    });
    try {
      return await Promise.race([answered, timedOut]);
    } finally {
      clearTimeout(timer);
      pending = null;
    }
  }

  return () => (pending ??= discover());
}
