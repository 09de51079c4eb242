// The pages' single owner of the voice changer: the persisted voice configuration, the status
// the backend publishes, the device inventory, the log view, the engine package status and
// every operation that starts, stops or changes a run. Screens read its members and call its
// operations; none of them calls the voice-changer backend methods directly.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type {
  EngineRuntimeStatus,
  EngineState,
  LatencyBreakdown,
  RunPerformance,
  RunState,
  RuntimeInfo,
} from '../../lib/bridge/replies';
import type { ElectronBridge } from '../../lib/bridge/types';
import type { FailureReporter } from '../../lib/reporting/failure-reporter';
import { AUDIO_DEVICES_KEY, parseStoredInventory } from '../devices/inventory';
import { inputDevicesOf, monitorDevicesOf, outputDevicesOf } from '../devices/matching';
import { withChosenInput, withMonitorDevice, withMonitoring } from './choices';
import {
  loadVoiceConfig,
  normalizeVoiceConfig,
  serializeVoiceConfig,
  VOICE_CONFIG_KEY,
  type VoiceConfig,
} from './config';
import { createDeviceRefresh } from './device-refresh';
import { createLevelControls } from './levels';
import { createLogView } from './log-view';
import { createRunningSettings } from './running-settings';
import { createRuntimeStatus } from './runtime-status';
import { createStartStop, type StartOverrides } from './start-stop';
import { createControllerCore, stoppedStatus, type VoiceChangerState } from './state';
import { createVoiceSwitch } from './voice-switch';

export type { EngineRuntimeStatus, EngineState, LatencyBreakdown, RunPerformance, RunState, RuntimeInfo };
export type { CopyLogsState, ResolvedVoice, RunReply, StartSession, VoiceChangerState } from './state';
export type { StartOverrides } from './start-stop';
export { STOPPED_MESSAGE } from './state';
export { CHECKING_DEVICES } from './start-stop';
export { DEVICE_REFRESH_MIN_DELAY_MS, DEVICE_REFRESH_SPACING_MS, NO_DEVICES_YET } from './device-refresh';
export { AUDIO_UPDATE_FAILED } from './running-settings';
export { SWITCH_NEEDS_RESTART } from './voice-switch';
export { CLIPBOARD_UNAVAILABLE, COPIED_MS, COPY_FAILED, COPY_FAILED_MS } from './log-view';

export const MONITOR_DISABLED = '__monitor_disabled__';
export const STATUS_FETCH_FAILED = 'Failed to fetch voice changer status.';

export type VoiceChangerController = StoreApi<VoiceChangerState> & { dispose(): void };

// What happens once per page, whichever controller runs.
export interface PageOnce {
  systemInfoRequested: boolean;
}

const pageOnce: PageOnce = { systemInfoRequested: false };

export interface ControllerOptions {
  bridge: ElectronBridge;
  reporter: FailureReporter;
  overrides?: () => StartOverrides;
  clipboard?: Pick<Clipboard, 'writeText'> | null;
  // The browser's media devices, for their `devicechange` event.
  mediaDevices?: EventTarget | null;
  formatCount?: (count: number) => string;
  page?: PageOnce;
}

function browserMediaDevices(): EventTarget | null {
  return typeof navigator === 'undefined' ? null : (navigator.mediaDevices ?? null);
}

function browserClipboard(): Pick<Clipboard, 'writeText'> | null {
  return typeof navigator === 'undefined' ? null : (navigator.clipboard ?? null);
}

// What the state changes set off: the configuration saved when its stored form changed, and the
// running-settings applier told of every change of what it applies or of whether it may.
const applierKey = (state: VoiceChangerState) =>
  JSON.stringify([
    state.config.inputDevice,
    state.config.outputDevice,
    state.config.qualityMode,
    state.config.monitorEnabled,
    state.config.monitorDevice,
    state.status.state,
    state.isBusyAction,
  ]);

export function createVoiceChangerController(options: ControllerOptions): VoiceChangerController {
  const { bridge, reporter } = options;
  const overrides = options.overrides ?? (() => ({ latencyOverride: null, testInputFile: null }));
  const clipboard = options.clipboard === undefined ? browserClipboard() : options.clipboard;
  const mediaDevices = options.mediaDevices === undefined ? browserMediaDevices() : options.mediaDevices;
  const page = options.page ?? pageOnce;
  const now = () => Date.now();
  const ignore = () => undefined;

  const initialDevices = parseStoredInventory(bridge.loadStoreSync(AUDIO_DEVICES_KEY));
  // The operations call the parts made below, once the store is there.
  const store: StoreApi<VoiceChangerState> = createStore<VoiceChangerState>()(() => ({
    config: loadVoiceConfig(bridge.loadStoreSync(VOICE_CONFIG_KEY)),
    status: stoppedStatus(now()),
    runtimeInfo: null,
    runtimeError: null,
    engineStatus: null,
    logs: [],
    copyLogsState: 'idle',
    audioDevices: initialDevices,
    inputDevices: inputDevicesOf(initialDevices),
    outputDevices: outputDevicesOf(initialDevices),
    availableMonitorDevices: monitorDevicesOf(initialDevices),
    isRefreshingDevices: false,
    devicesError: null,
    isBusyAction: false,
    hasVoice: false,
    canStart: true,
    canStop: false,
    selectedMonitorDeviceName: null,

    setConfig: (next) => chooseConfig(typeof next === 'function' ? next(core.config()) : next),
    updateConfig: (field, value) => chooseConfig({ ...core.config(), [field]: value }),
    loadRuntimeInfo: () => runtime.loadRuntimeInfo(),
    appendLog: (level, message, source) => logs.append(level, message, source),
    copyLogs: () => logs.copy(),
    clearLogs: () => logs.clear(),
    refreshDevices: (refresh) => devices.refresh(refresh),
    applyResolvedVoiceModel: (voice) => applyVoice(voice),
    start: (voiceId, extra, session) => runs.start(voiceId, extra, session),
    stop: () => runs.stop(),
    setMonitoringEnabled,
    setMonitoringDevice: (id) => monitorThrough(id, false),
    selectMonitoringDevice: (id) => (id === MONITOR_DISABLED ? setMonitoringEnabled(false) : monitorThrough(id, true)),
    toggleMonitoring: () => setMonitoringEnabled(!core.config().monitorEnabled),
    setVolumes: (levels) => levelControls.setVolumes(levels),
    setPitch: (semitones) => levelControls.setPitch(semitones),
  }));
  const core = createControllerCore(store, now);

  const logs = createLogView({ core, bridge, clipboard, formatCount: options.formatCount });
  const log = (level: string, message: string) => logs.append(level, message);
  const devices = createDeviceRefresh({ core, bridge, reporter, log });
  const applier = createRunningSettings(bridge, reporter, log);
  const runs = createStartStop({ core, bridge, reporter, overrides, applier, refreshDevices: devices.refresh, log });
  const applyVoice = createVoiceSwitch({ core, bridge, reporter, start: (voiceId) => runs.start(voiceId), log });
  const levelControls = createLevelControls(core, bridge);
  const runtime = createRuntimeStatus(core, bridge);

  // A configuration set from outside: normalized, with the microphone as the user's choice.
  function chooseConfig(next: VoiceConfig): void {
    const current = core.config();
    core.setConfig(withChosenInput(current, normalizeVoiceConfig(next, true), core.state().inputDevices));
  }

  function monitorThrough(id: string, enable: boolean): void {
    core.setConfig(withMonitorDevice(core.config(), id, enable, core.state().outputDevices));
  }

  function setMonitoringEnabled(enabled: boolean): void {
    const { outputDevices, availableMonitorDevices } = core.state();
    core.setConfig(
      withMonitoring(core.config(), enabled, { outputs: outputDevices, monitors: availableMonitorDevices }),
    );
  }

  core.update({});

  let savedConfig = serializeVoiceConfig(core.config());
  const unsubscribeStore = store.subscribe((state, previous) => {
    const text = serializeVoiceConfig(state.config);
    if (state.config !== previous.config && text !== savedConfig) {
      savedConfig = text;
      bridge.saveStore(VOICE_CONFIG_KEY, text).catch(ignore);
    }
    if (applierKey(state) !== applierKey(previous)) {
      applier.update(state.config, state.status.state === 'running' && !state.isBusyAction);
    }
  });

  // Mounting.
  let disposed = false;
  const subscriptions = [
    bridge.subscribeVoiceTransformStatus(core.publish),
    bridge.subscribeVoiceTransformLog((line) => {
      if (line) logs.add([{ ...line, timestamp: line.timestamp ?? now() }], { persist: false });
    }),
    bridge.subscribeQuavoraEngineStatus(runtime.acceptEngineStatus),
    bridge.subscribeAudioDevicesChanged(devices.changed),
  ];
  mediaDevices?.addEventListener('devicechange', devices.changed);

  bridge.getVoiceTransformationStatus().then(
    (status) => core.publish(status),
    (error: unknown) => log('error', (error instanceof Error && error.message) || STATUS_FETCH_FAILED),
  );
  if (!page.systemInfoRequested) {
    page.systemInfoRequested = true;
    bridge.getSystemInfo().then((lines) => {
      if (disposed || lines.length === 0) return;
      const timestamp = now();
      const entries = lines.map((message) => ({ timestamp, level: 'info', source: 'electron', message }));
      logs.add(entries, { persist: true, atEnd: true });
    }, ignore);
  }
  void (async () => {
    await runtime.loadRuntimeInfo();
    runtime.acceptEngineStatus(await bridge.getQuavoraEngineStatus().catch(ignore));
  })();
  void devices.refresh();
  levelControls.sendLevels();

  return Object.assign(store, {
    dispose() {
      disposed = true;
      for (const unsubscribe of subscriptions) unsubscribe();
      mediaDevices?.removeEventListener('devicechange', devices.changed);
      devices.dispose();
      unsubscribeStore();
      applier.pause();
      logs.dispose();
    },
  });
}
