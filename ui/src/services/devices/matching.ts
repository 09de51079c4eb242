// Turning stored device references into devices of the current inventory: exact ids, legacy
// ids and a fuzzy name score; the default choices after the inventory changes; the strict
// resolution at start; the browser microphone that matches a configured name.
import { hasInput, hasOutput, type DeviceEntry } from './inventory';
import { isOwnMicrophone, isVoiceChangerOutput, nameKey, namesVirtualMic } from './own-devices';

export const MATCH_THRESHOLD = 0.62;

export const NO_MICROPHONE = 'No microphone is connected. Connect a microphone, then try again.';
export const INPUT_UNAVAILABLE =
  'The selected input device is unavailable. Reconnect it or choose another microphone in Settings, then try again.';
export const OUTPUT_UNAVAILABLE =
  'The selected output device is unavailable. Reconnect it or check the virtual microphone in Settings, then try again.';

// The device fields of the voice configuration. `inputDevice` is the microphone in use;
// `chosenInputDevice` (with its name) the one the user chose, which is taken back whenever it is
// present, while the default stands in for it when it is gone.
export interface DeviceChoices {
  inputDevice: string;
  chosenInputDevice: string;
  chosenInputDeviceName: string;
  outputDevice: string;
  monitorEnabled: boolean;
  monitorDevice: string;
  lastMonitorDevice: string;
  lastMonitorDeviceName: string;
}

// Words that say nothing about which device it is. The last five are the profile words the
// audio server appends to every card's description ("Analog Stereo", "Digital Stereo (HDMI)"):
// without them, any two cards of one kind would match each other.
const STOP_WORDS = new Set([
  'audio',
  'built',
  'in',
  'bluetooth',
  'default',
  'communications',
  'device',
  'input',
  'output',
  'microphone',
  'mic',
  'speaker',
  'speakers',
  'headphone',
  'headphones',
  'headset',
  'stereo',
  'handsfree',
  'wireless',
  'analog',
  'digital',
  'mono',
  'surround',
  'multichannel',
]);

const length = (text: string) => [...text].length;

// Lower-cased, decomposed, without accents, without a leading "Default - " or "Communications: ",
// every run of other characters than letters and digits one blank. Not trimmed afterwards.
export function normalizeDeviceText(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[’‘`]/g, "'")
    .replace(/^(?:default|communications)\s*[-–—:]\s*/, '')
    .replace(/[^\p{L}\p{Nd}]+/gu, ' ')
    .replace(/\s+/g, ' ');
}

export function deviceTokens(normalized: string): string[] {
  return normalized.split(' ').filter((token) => length(token) > 1 && !STOP_WORDS.has(token));
}

// How well a saved reference names a device, from 0 to 1.
export function matchScore(reference: string, device: DeviceEntry): number {
  const wanted = normalizeDeviceText(reference);
  const wantedTokens = deviceTokens(wanted);
  const candidates = [device.id, device.name, ...(device.legacyIds ?? [])]
    .map(normalizeDeviceText)
    .filter((candidate) => candidate !== '');
  if (candidates.includes(wanted)) return 1;
  let best = 0;
  for (const candidate of candidates) {
    if (candidate.includes(wanted) || wanted.includes(candidate)) {
      const [a, b] = [length(candidate), length(wanted)];
      best = Math.max(best, (0.9 * Math.min(a, b)) / Math.max(a, b) + 0.08);
    }
    const tokens = deviceTokens(candidate);
    if (wantedTokens.length > 0 && tokens.length > 0) {
      const present = new Set(tokens);
      const overlap = wantedTokens.filter((token) => present.has(token)).length;
      const distinct = new Set([...wantedTokens, ...tokens]).size;
      best = Math.max(
        best,
        (0.72 * overlap) / Math.min(wantedTokens.length, tokens.length) + (0.28 * overlap) / distinct,
      );
    }
  }
  return Math.min(best, 1);
}

// The id of the device a saved reference names; the reference unchanged when none does (so a
// device that is away for a while keeps its reference), empty for an empty reference.
export function rematchReference(saved: string, candidates: readonly DeviceEntry[]): string {
  const reference = saved.trim();
  if (reference === '') return '';
  const exact =
    candidates.find((device) => device.id === reference) ??
    candidates.find((device) => device.legacyIds?.includes(reference));
  if (exact) return exact.id;
  let best: DeviceEntry | undefined;
  let bestScore = -1;
  for (const device of candidates) {
    const score = matchScore(reference, device);
    if (score > bestScore) [best, bestScore] = [device, score];
  }
  return best && bestScore >= MATCH_THRESHOLD ? best.id : saved;
}

// The configuration with its saved references matched against the inventory; the same object
// when nothing changed.
export function rematchConfig<T extends DeviceChoices>(config: T, devices: readonly DeviceEntry[]): T {
  const inputs = devices.filter(hasInput);
  const outputs = devices.filter(hasOutput);
  const next = {
    inputDevice: rematchReference(config.inputDevice, inputs),
    chosenInputDevice: rematchReference(config.chosenInputDevice, inputs),
    outputDevice: rematchReference(config.outputDevice, outputs),
    monitorDevice: rematchReference(config.monitorDevice, outputs),
    lastMonitorDevice: rematchReference(config.lastMonitorDevice, outputs),
  };
  return withChanges(config, next);
}

function withChanges<T extends DeviceChoices>(config: T, changes: Partial<DeviceChoices>): T {
  const changed = (Object.keys(changes) as (keyof DeviceChoices)[]).some((key) => changes[key] !== config[key]);
  return changed ? { ...config, ...changes } : config;
}

// Inputs that are not our own microphone.
export const inputDevicesOf = (devices: readonly DeviceEntry[]) =>
  devices.filter((device) => hasInput(device) && !isOwnMicrophone(device.name));
export const outputDevicesOf = (devices: readonly DeviceEntry[]) => devices.filter(hasOutput);
// Outputs other than the voice-changer output.
export const monitorDevicesOf = (devices: readonly DeviceEntry[]) =>
  devices.filter((device) => hasOutput(device) && !isVoiceChangerOutput(device.name));

// Output menus: the voice-changer outputs first, then (after a divider) the others.
export function outputMenuGroups(devices: readonly DeviceEntry[]): { virtual: DeviceEntry[]; other: DeviceEntry[] } {
  const outputs = outputDevicesOf(devices);
  return {
    virtual: outputs.filter((device) => isVoiceChangerOutput(device.name)),
    other: outputs.filter((device) => !isVoiceChangerOutput(device.name)),
  };
}

const isSoundMapper = (device: DeviceEntry) => {
  const name = device.name.toLowerCase();
  return name.startsWith('microsoft sound mapper') && name.includes('input');
};

const VOICE_CHANGER_OUTPUT_KEY = nameKey('Voice Changer Output');

// The choices to make after the inventory's input or output ids changed: the chosen microphone
// when it is present, a present default where a saved device is gone, and a monitor device that
// exists.
export function applyDefaultChoices<T extends DeviceChoices>(config: T, devices: readonly DeviceEntry[]): T {
  const changes: Partial<DeviceChoices> = {};

  // The chosen microphone: the one saved as chosen, else (saved before choices were kept apart)
  // the one in use; a default that fills an empty choice becomes the chosen one.
  const inputs = inputDevicesOf(devices);
  const chosenId = config.chosenInputDevice.trim() || config.inputDevice.trim();
  const chosenName = config.chosenInputDevice.trim() ? config.chosenInputDeviceName.trim() : '';
  const chosen =
    (chosenId ? inputs.find((device) => device.id === chosenId) : undefined) ??
    (chosenName ? inputs.find((device) => device.name === chosenName) : undefined);
  if (chosen) {
    changes.inputDevice = changes.chosenInputDevice = chosen.id;
    changes.chosenInputDeviceName = chosen.name;
  } else if (inputs.length > 0 && !inputs.some((device) => device.id === config.inputDevice)) {
    const flagged = inputs.find((device) => device.isDefaultInput);
    const choice =
      (flagged && !isSoundMapper(flagged) ? flagged : undefined) ??
      inputs.find((device) => !isSoundMapper(device)) ??
      flagged ??
      inputs[0];
    if (choice) {
      changes.inputDevice = choice.id;
      changes.chosenInputDevice = chosenId || choice.id;
      if (!chosenId) changes.chosenInputDeviceName = choice.name;
    }
  } else if (chosenId) {
    changes.chosenInputDevice = chosenId;
  }

  const outputs = outputDevicesOf(devices);
  if (outputs.length > 0 && !outputs.some((device) => device.id === config.outputDevice)) {
    const renamed = namesVirtualMic(config.outputDevice.trim())
      ? outputs.find((device) => nameKey(device.name) === VOICE_CHANGER_OUTPUT_KEY)
      : undefined;
    const choice = renamed ?? outputs.find((device) => device.isDefaultOutput) ?? outputs[0];
    if (choice) changes.outputDevice = choice.id;
  }

  const monitors = monitorDevicesOf(devices);
  const lastId = config.lastMonitorDevice.trim() || config.monitorDevice.trim();
  const lastName = config.lastMonitorDeviceName.trim();
  const candidate =
    monitors.find((device) => device.id === lastId) ??
    (lastName ? monitors.find((device) => device.name === lastName) : undefined) ??
    monitors.find((device) => device.isDefaultOutput) ??
    monitors[0];
  if (candidate) {
    changes.lastMonitorDevice = candidate.id;
    changes.lastMonitorDeviceName = candidate.name;
  }

  const configured = monitors.find((device) => device.id === config.monitorDevice);
  if (config.monitorEnabled) {
    const monitor = configured ?? candidate;
    if (monitor) {
      changes.monitorDevice = changes.lastMonitorDevice = monitor.id;
      changes.lastMonitorDeviceName = monitor.name;
    } else {
      changes.monitorEnabled = false;
      changes.monitorDevice = '';
    }
  } else if (candidate) {
    changes.monitorDevice = candidate.id;
  } else if (!configured) {
    changes.monitorDevice = '';
  }

  return withChanges(config, changes);
}

export type Resolution = { ok: true; id: string } | { ok: false; error: string };

const exactKey = (text: string) => text.normalize('NFC').trim();

function findExact(devices: readonly DeviceEntry[], saved: string): DeviceEntry | undefined {
  const wanted = exactKey(saved);
  if (wanted === '') return undefined;
  return devices.find((device) => exactKey(device.id) === wanted || exactKey(device.name) === wanted);
}

// The input to start with: exactly the saved device, never a stand-in.
export function resolveInputDevice(saved: string, devices: readonly DeviceEntry[]): Resolution {
  const inputs = inputDevicesOf(devices);
  const device = findExact(inputs, saved);
  if (device) return { ok: true, id: device.id };
  return { ok: false, error: devices.length > 0 && inputs.length === 0 ? NO_MICROPHONE : INPUT_UNAVAILABLE };
}

// The output (or monitor) to start with: exactly the saved device.
export function resolveOutputDevice(saved: string, devices: readonly DeviceEntry[]): Resolution {
  const device = findExact(outputDevicesOf(devices), saved);
  return device ? { ok: true, id: device.id } : { ok: false, error: OUTPUT_UNAVAILABLE };
}

// The parts of a browser media device used here.
export interface BrowserDevice {
  kind: string;
  label: string;
  deviceId: string;
}

const browserKey = (name: string) =>
  name
    .toLowerCase()
    .replace(/\([^)]*\)/g, ' ')
    .replace(/[^a-z0-9]+/g, ' ')
    .trim();

// The browser microphone that matches the microphone configured for the voice changer; never our
// own microphone, which the pages do not record.
export function matchBrowserMicrophone<D extends BrowserDevice>(configured: string, devices: readonly D[]): D | null {
  const wanted = browserKey(configured);
  if (wanted === '') return null;
  const wantedTokens = new Set(wanted.split(' '));
  let best: D | null = null;
  let bestScore = -1;
  for (const device of devices) {
    const key = device.kind === 'audioinput' && !isOwnMicrophone(device.label) ? browserKey(device.label) : '';
    if (key === '') continue;
    const score =
      key === wanted
        ? 100
        : key.includes(wanted) || wanted.includes(key)
          ? 80
          : 12 * key.split(' ').filter((token) => wantedTokens.has(token)).length;
    if (score > bestScore) [best, bestScore] = [device, score];
  }
  return bestScore >= 24 ? best : null;
}
