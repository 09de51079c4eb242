// Revealing the browser's microphone labels. They (and the device ids) stay empty until a
// microphone was opened once, and the only one that can be opened before that is the default
// input: a capture of it is made and stopped at once, only while the labels are missing. Nothing
// of it is kept: the web engine may hold on to a stopped capture of the default input and follow
// the default to another device, so every capture meant to last opens an exact device instead.
import type { BrowserDevice } from './matching';
import { isOwnMicrophone } from './own-devices';

type Media = Pick<MediaDevices, 'getUserMedia' | 'enumerateDevices'>;

export const hasInputLabels = (devices: readonly BrowserDevice[]) =>
  devices.some((device) => device.kind === 'audioinput' && device.label !== '');

// The device list after a short capture of the default input, and the id of the device that
// capture opened (when the browser says).
export async function revealInputLabels(media: Media): Promise<{ devices: MediaDeviceInfo[]; openedId?: string }> {
  const probe = await media.getUserMedia({ audio: true });
  const openedId = probe.getAudioTracks?.()[0]?.getSettings?.().deviceId;
  probe.getTracks().forEach((track) => track.stop());
  return { devices: await media.enumerateDevices(), openedId: openedId || undefined };
}

// Stand-ins for the default input in some browsers' lists: opening them follows the default.
const FOLLOWS_DEFAULT = new Set(['', 'default', 'communications']);

// The microphone to open when none is named: the one the label capture opened, else the first
// real input; never our own microphone, never an entry that follows the default.
export function plainInput<D extends BrowserDevice>(devices: readonly D[], openedId?: string): D | null {
  const inputs = devices.filter(
    (device) => device.kind === 'audioinput' && !FOLLOWS_DEFAULT.has(device.deviceId) && !isOwnMicrophone(device.label),
  );
  return inputs.find((device) => device.deviceId === openedId) ?? inputs[0] ?? null;
}
