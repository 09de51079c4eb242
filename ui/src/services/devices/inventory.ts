// The audio-device inventory: entries as the engine lists them, the stored copy of the last
// applied list, and the single-flight discovery through the bridge.
import { readDeviceList, type DeviceEntry, type DeviceListAnswer } from '../../lib/bridge/replies';

export { readDeviceEntry, readDeviceList, type DeviceEntry } from '../../lib/bridge/replies';

export const AUDIO_DEVICES_KEY = 'quavora-audio-devices-v1';
export const DISCOVERY_TIMEOUT_MS = 6000;
export const DISCOVERY_TIMED_OUT = 'Native audio-device discovery timed out.';

export type DiscoveryResult = DeviceListAnswer;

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
  list: () => Promise<DeviceListAnswer>,
  timeoutMs = DISCOVERY_TIMEOUT_MS,
): () => Promise<DiscoveryResult> {
  let pending: Promise<DiscoveryResult> | null = null;

  async function discover(): Promise<DiscoveryResult> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timedOut = new Promise<DiscoveryResult>((resolve) => {
      timer = setTimeout(() => resolve({ ok: false, devices: [], error: DISCOVERY_TIMED_OUT }), timeoutMs);
    });
    const answered = list();
    try {
      return await Promise.race([answered, timedOut]);
    } finally {
      clearTimeout(timer);
      pending = null;
    }
  }

  return () => (pending ??= discover());
}
