// The user's device choices as changes of the configuration: the microphone chosen from outside,
// and monitoring, whose device is remembered while monitoring is off.
import type { DeviceEntry } from '../devices/inventory';
import type { VoiceConfig } from './config';

type Devices = readonly DeviceEntry[];

const nameOf = (devices: Devices, id: string) => devices.find((device) => device.id === id)?.name;

// A microphone set from outside (a menu, settings, onboarding) is the user's choice, kept apart
// from the one in use, so that it is taken back when it returns.
export function withChosenInput(current: VoiceConfig, next: VoiceConfig, inputs: Devices): VoiceConfig {
  if (next.inputDevice === current.inputDevice) return next;
  const name = nameOf(inputs, next.inputDevice) ?? '';
  return { ...next, chosenInputDevice: next.inputDevice, chosenInputDeviceName: name };
}

// The device monitoring turns on with: the current one, the last one by id or by name, the
// default output, or the first.
function monitorCandidate(current: VoiceConfig, monitors: Devices): DeviceEntry | undefined {
  return (
    monitors.find((device) => device.id === current.monitorDevice) ??
    monitors.find((device) => device.id === current.lastMonitorDevice) ??
    monitors.find((device) => device.name === current.lastMonitorDeviceName) ??
    monitors.find((device) => device.isDefaultOutput) ??
    monitors[0]
  );
}

export function withMonitoring(
  current: VoiceConfig,
  enabled: boolean,
  devices: { outputs: Devices; monitors: Devices },
): VoiceConfig {
  if (!enabled) {
    const remembered = current.monitorDevice.trim() || current.lastMonitorDevice.trim();
    return {
      ...current,
      monitorEnabled: false,
      monitorDevice: remembered,
      lastMonitorDevice: remembered,
      lastMonitorDeviceName: nameOf(devices.outputs, current.monitorDevice) ?? current.lastMonitorDeviceName,
    };
  }
  const candidate = monitorCandidate(current, devices.monitors);
  return candidate
    ? {
        ...current,
        monitorEnabled: true,
        monitorDevice: candidate.id,
        lastMonitorDevice: candidate.id,
        lastMonitorDeviceName: candidate.name,
      }
    : {
        ...current,
        monitorEnabled: true,
        monitorDevice: current.monitorDevice.trim() || current.lastMonitorDevice.trim(),
      };
}

// Monitoring through `id`, turned on when `enable` says so; nothing for an empty id.
export function withMonitorDevice(current: VoiceConfig, id: string, enable: boolean, outputs: Devices): VoiceConfig {
  if (id === '') return current;
  return {
    ...current,
    monitorEnabled: enable || current.monitorEnabled,
    monitorDevice: id,
    lastMonitorDevice: id,
    lastMonitorDeviceName: nameOf(outputs, id) ?? '',
  };
}
