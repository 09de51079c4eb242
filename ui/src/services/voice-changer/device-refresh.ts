// The device inventory: refreshes that apply their result unless a newer one already did, with
// the refreshing flag and the failure text of the latest visible one; the choices re-matched to
// each inventory and the defaults filled in when the set of inputs or outputs changed; and one
// silent refresh per burst of device changes.
import type { ElectronBridge } from '../../lib/bridge/types';
import { errorText, type FailureReporter } from '../../lib/reporting/failure-reporter';
import { AUDIO_DEVICES_KEY, createDiscovery, hasInput, hasOutput, type DeviceEntry } from '../devices/inventory';
import { applyDefaultChoices, rematchConfig } from '../devices/matching';
import type { ControllerCore, LogLine } from './state';
import { reportedByStoreWriter } from '../../lib/dropped-failures';

export const NO_DEVICES_YET = 'No named audio devices are available yet.';
export const DEVICE_REFRESH_MIN_DELAY_MS = 1000;
export const DEVICE_REFRESH_SPACING_MS = 5000;

export interface DeviceRefresh {
  refresh(options?: { silent?: boolean }): Promise<DeviceEntry[]>;
  // A device came or went.
  changed(): void;
  dispose(): void;
}

export interface DeviceRefreshOptions {
  core: ControllerCore;
  bridge: Pick<ElectronBridge, 'listVoiceTransformAudioDevices' | 'saveStore'>;
  reporter: FailureReporter;
  log: LogLine;
}

const idSet = (devices: readonly DeviceEntry[], has: (device: DeviceEntry) => boolean) =>
  devices
    .filter(has)
    .map((device) => device.id)
    .sort()
    .join('\n');

export function createDeviceRefresh({ core, bridge, reporter, log }: DeviceRefreshOptions): DeviceRefresh {
  const discover = createDiscovery(() => bridge.listVoiceTransformAudioDevices());
  let refreshCounter = 0;
  let lastAppliedRefresh = 0;
  let latestLoudRefresh = 0;
  let lastTimedRefreshAt = Number.NEGATIVE_INFINITY;
  let refreshTimer: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;

  function applyInventory(devices: DeviceEntry[]): void {
    const previous = core.state().audioDevices;
    let next = rematchConfig(core.config(), devices);
    if (
      idSet(previous, hasInput) !== idSet(devices, hasInput) ||
      idSet(previous, hasOutput) !== idSet(devices, hasOutput)
    ) {
      next = applyDefaultChoices(next, devices);
    }
    core.update({ audioDevices: devices, config: next });
    bridge.saveStore(AUDIO_DEVICES_KEY, JSON.stringify(devices)).catch(reportedByStoreWriter);
  }

  async function refresh({ silent = false }: { silent?: boolean } = {}): Promise<DeviceEntry[]> {
    const call = ++refreshCounter;
    if (!silent) {
      latestLoudRefresh = call;
      core.update({ isRefreshingDevices: true, devicesError: null });
    }
    const latestLoud = () => !silent && call === latestLoudRefresh;
    const reportFailure = (text: string) =>
      reporter.report('audio-devices', reporter.classify(text, 'enumeration_failed'), {}, 60_000, text);
    try {
      const result = await discover();
      if (result.ok && result.devices.length > 0) {
        if (call >= lastAppliedRefresh && !disposed) {
          lastAppliedRefresh = call;
          applyInventory(result.devices);
        }
        if (!silent) {
          const inputs = result.devices.filter(hasInput).length;
          const outputs = result.devices.filter(hasOutput).length;
          log('info', `Audio devices loaded from the native engine (${inputs} inputs, ${outputs} outputs).`);
        }
        return result.devices;
      }
      if (!result.ok) reportFailure(result.error ?? '');
      if (latestLoud()) {
        core.update({ devicesError: result.error || NO_DEVICES_YET });
        log('warning', `Bundled engine returned no audio devices (${result.error || 'empty inventory'}).`);
      }
      return [];
    } catch (error) {
      const message = errorText(error);
      reportFailure(message);
      if (latestLoud()) {
        core.update({ devicesError: message });
        log('error', `Audio device enumeration failed: ${message}`);
      }
      return [];
    } finally {
      if (latestLoud()) core.update({ isRefreshingDevices: false });
    }
  }

  return {
    refresh,
    // A burst of device changes gives one silent refresh, at least 1 s after the last change and
    // 5 s after the previous timed refresh.
    changed() {
      clearTimeout(refreshTimer);
      const delay = Math.max(
        DEVICE_REFRESH_MIN_DELAY_MS,
        DEVICE_REFRESH_SPACING_MS - (core.now() - lastTimedRefreshAt),
      );
      refreshTimer = setTimeout(() => {
        lastTimedRefreshAt = core.now();
        void refresh({ silent: true });
      }, delay);
    },
    dispose() {
      disposed = true;
      clearTimeout(refreshTimer);
    },
  };
}
