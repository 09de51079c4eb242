// The pages' single owner of the voice changer: the persisted voice configuration, the status
// the backend publishes, the device inventory, the log view, the engine package status and
// every operation that starts, stops or changes a run. Screens read its members and call its
// operations; none of them calls the voice-changer backend methods directly.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type {
  EngineRuntimeStatus,
  EngineState,
  LatencyBreakdown,
  RunAnswer,
  RunPerformance,
  RunState,
  RuntimeInfo,
} from '../../lib/bridge/replies';
import type { ElectronBridge, LogEntry, StartRequest } from '../../lib/bridge/types';
import { errorText, type Diagnostics, type FailureReporter } from '../../lib/reporting/failure-reporter';
import {
  AUDIO_DEVICES_KEY,
  createDiscovery,
  hasInput,
  hasOutput,
  parseStoredInventory,
  type DeviceEntry,
} from '../devices/inventory';
import {
  applyDefaultChoices,
  inputDevicesOf,
  monitorDevicesOf,
  outputDevicesOf,
  rematchConfig,
  resolveInputDevice,
  resolveOutputDevice,
} from '../devices/matching';
import type { LatencyOverride } from '../dev-overrides/overrides';
import {
  loadVoiceConfig,
  normalizeVoiceConfig,
  pitchOf,
  serializeVoiceConfig,
  VOICE_CONFIG_KEY,
  voiceGateOf,
  volumeOf,
  withPitch,
  type Levels,
  type VoiceConfig,
  type VoiceEffect,
} from './config';
import { rewriteStartError, startFailureCode } from './failures';
import { formatLogLine, LogBuffer } from './log-buffer';
import { RunningSettingsApplier, type AudioSettings } from './running-settings';
import { CoalescingSender } from './senders';

export type { EngineRuntimeStatus, EngineState, LatencyBreakdown, RunPerformance, RunState, RuntimeInfo };

export interface RunReply {
  ok: boolean;
  status: EngineState;
  error?: string;
  errorCode?: string;
}

export interface StartSession {
  trigger: 'ui' | 'tray' | 'autostart';
  virtualMicOutput: boolean;
}

export interface ResolvedVoice {
  voiceId: string;
  refWav: string;
  effect?: VoiceEffect | null;
}

export type CopyLogsState = 'idle' | 'copied' | 'error';

export const MONITOR_DISABLED = '__monitor_disabled__';
export const STOPPED_MESSAGE = 'Voice changer is stopped.';
export const CHECKING_DEVICES = 'Checking audio devices…';
export const NO_DEVICES_YET = 'No named audio devices are available yet.';
export const STATUS_FETCH_FAILED = 'Failed to fetch voice changer status.';
export const AUDIO_UPDATE_FAILED = 'Failed to update audio settings.';
export const SWITCH_NEEDS_RESTART = 'Switching voice requires restarting the voice changer.';
export const CLIPBOARD_UNAVAILABLE = 'Clipboard is unavailable.';
export const COPY_FAILED = 'Failed to copy logs.';

export const DEVICE_REFRESH_MIN_DELAY_MS = 1000;
export const DEVICE_REFRESH_SPACING_MS = 5000;
export const COPIED_MS = 1500;
export const COPY_FAILED_MS = 2500;

export interface VoiceChangerState {
  config: VoiceConfig;
  status: EngineState;
  runtimeInfo: RuntimeInfo | null;
  runtimeError: string | null;
  engineStatus: EngineRuntimeStatus | null;
  logs: readonly LogEntry[];
  copyLogsState: CopyLogsState;
  audioDevices: readonly DeviceEntry[];
  inputDevices: readonly DeviceEntry[];
  outputDevices: readonly DeviceEntry[];
  availableMonitorDevices: readonly DeviceEntry[];
  isRefreshingDevices: boolean;
  devicesError: string | null;
  isBusyAction: boolean;
  hasVoice: boolean;
  canStart: boolean;
  canStop: boolean;
  selectedMonitorDeviceName: string | null;

  setConfig(config: VoiceConfig | ((current: VoiceConfig) => VoiceConfig)): void;
  updateConfig<K extends keyof VoiceConfig>(field: K, value: VoiceConfig[K]): void;
  loadRuntimeInfo(): Promise<void>;
  appendLog(level: string, message: string, source?: string): void;
  copyLogs(): Promise<void>;
  clearLogs(): void;
  refreshDevices(options?: { silent?: boolean }): Promise<DeviceEntry[]>;
  applyResolvedVoiceModel(voice: ResolvedVoice): Promise<void>;
  start(
    voiceId: string,
    extra?: { refWav?: string; effect?: VoiceEffect | null },
    session?: StartSession,
  ): Promise<RunReply>;
  stop(): Promise<RunReply>;
  setMonitoringEnabled(enabled: boolean): void;
  setMonitoringDevice(id: string): void;
  selectMonitoringDevice(id: string): void;
  toggleMonitoring(): void;
  setVolumes(levels: Partial<Levels>): void;
  setPitch(semitones: number): void;
}

export type VoiceChangerController = StoreApi<VoiceChangerState> & { dispose(): void };

// Developer overrides that apply to the next start; none for accounts without developer access.
export interface StartOverrides {
  latencyOverride: LatencyOverride | null;
  testInputFile: string | null;
}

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

function runReply(reply: RunAnswer, fallback: EngineState): RunReply {
  const answer: RunReply = { ok: reply.ok, status: reply.status ?? fallback };
  if (reply.error !== undefined) answer.error = reply.error;
  if (reply.errorCode !== undefined) answer.errorCode = reply.errorCode;
  return answer;
}

const idSet = (devices: readonly DeviceEntry[], has: (device: DeviceEntry) => boolean) =>
  devices
    .filter(has)
    .map((device) => device.id)
    .sort()
    .join('\n');

const ACTIVE_STATES: readonly string[] = ['starting', 'running', 'stopping'];

function browserMediaDevices(): EventTarget | null {
  return typeof navigator === 'undefined' ? null : (navigator.mediaDevices ?? null);
}

function browserClipboard(): Pick<Clipboard, 'writeText'> | null {
  return typeof navigator === 'undefined' ? null : (navigator.clipboard ?? null);
}

export function createVoiceChangerController(options: ControllerOptions): VoiceChangerController {
  const { bridge, reporter } = options;
  const overrides = options.overrides ?? (() => ({ latencyOverride: null, testInputFile: null }));
  const clipboard = options.clipboard === undefined ? browserClipboard() : options.clipboard;
  const mediaDevices = options.mediaDevices === undefined ? browserMediaDevices() : options.mediaDevices;
  const page = options.page ?? pageOnce;
  const now = () => Date.now();
  const ignore = () => undefined;

  const logBuffer = new LogBuffer(options.formatCount);
  const discover = createDiscovery(() => bridge.listVoiceTransformAudioDevices());
  const levelSender = new CoalescingSender<Partial<Levels>>(
    (levels) => bridge.setVoiceTransformLevels(levels),
    (pending, next) => ({ ...pending, ...next }),
  );
  const pitchSender = new CoalescingSender<VoiceEffect>((effect) =>
    bridge.setVoiceTransformEffect({ effect, voiceId: 'fx_pitch' }),
  );
  const applier = new RunningSettingsApplier(applyRunningSettings);

  let busy = 0;
  let stopCounter = 0;
  let refreshCounter = 0;
  let lastAppliedRefresh = 0;
  let latestLoudRefresh = 0;
  let lastTimedRefreshAt = Number.NEGATIVE_INFINITY;
  let refreshTimer: ReturnType<typeof setTimeout> | undefined;
  let copyTimer: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;

  const stoppedStatus = (): EngineState => ({
    state: 'idle',
    message: STOPPED_MESSAGE,
    startedAt: null,
    updatedAt: now(),
  });

  // Every change goes through here, so the derived members always follow what they derive from.
  function update(changes: Partial<VoiceChangerState>): void {
    const current = store.getState();
    const next = { ...current, ...changes };
    if (next.audioDevices !== current.audioDevices) {
      next.inputDevices = inputDevicesOf(next.audioDevices);
      next.outputDevices = outputDevicesOf(next.audioDevices);
      next.availableMonitorDevices = monitorDevicesOf(next.audioDevices);
    }
    const state = next.status.state;
    next.isBusyAction = busy > 0;
    next.hasVoice = next.config.refWav.trim() !== '' || next.config.effect !== null;
    next.canStart = !next.isBusyAction && !ACTIVE_STATES.includes(state);
    next.canStop = !next.isBusyAction && ACTIVE_STATES.includes(state);
    next.selectedMonitorDeviceName =
      next.outputDevices.find((device) => device.id === next.config.monitorDevice)?.name ?? null;
    store.setState(next, true);
  }

  const config = (): VoiceConfig => store.getState().config;
  const setConfig = (next: VoiceConfig) => {
    if (next !== config()) update({ config: next });
  };
  const publish = (status: EngineState | null) => {
    if (status) update({ status });
  };
  const setBusy = (delta: 1 | -1) => {
    busy += delta;
    update({});
  };

  // Logs.
  function addLogs(entries: LogEntry[], options: { persist: boolean; atEnd?: boolean }): void {
    logBuffer.add(entries, options.atEnd);
    update({ logs: logBuffer.entries });
    if (options.persist) bridge.appendPersistentLogs(entries).catch(ignore);
  }
  function appendLog(level: string, message: string, source = 'electron'): void {
    addLogs([{ timestamp: now(), level, source, message }], { persist: true });
  }

  // Devices.
  function applyInventory(devices: DeviceEntry[]): void {
    const previous = store.getState().audioDevices;
    let next = rematchConfig(config(), devices);
    if (
      idSet(previous, hasInput) !== idSet(devices, hasInput) ||
      idSet(previous, hasOutput) !== idSet(devices, hasOutput)
    ) {
      next = applyDefaultChoices(next, devices);
    }
    update({ audioDevices: devices, config: next });
    bridge.saveStore(AUDIO_DEVICES_KEY, JSON.stringify(devices)).catch(ignore);
  }

  async function refreshDevices({ silent = false }: { silent?: boolean } = {}): Promise<DeviceEntry[]> {
    const call = ++refreshCounter;
    if (!silent) {
      latestLoudRefresh = call;
      update({ isRefreshingDevices: true, devicesError: null });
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
          appendLog('info', `Audio devices loaded from the native engine (${inputs} inputs, ${outputs} outputs).`);
        }
        return result.devices;
      }
      if (!result.ok) reportFailure(result.error ?? '');
      if (latestLoud()) {
        update({ devicesError: result.error || NO_DEVICES_YET });
        appendLog('warning', `Bundled engine returned no audio devices (${result.error || 'empty inventory'}).`);
      }
      return [];
    } catch (error) {
      const message = errorText(error);
      reportFailure(message);
      if (latestLoud()) {
        update({ devicesError: message });
        appendLog('error', `Audio device enumeration failed: ${message}`);
      }
      return [];
    } finally {
      if (latestLoud()) update({ isRefreshingDevices: false });
    }
  }

  // A burst of device changes gives one silent refresh, at least 1 s after the last change and
  // 5 s after the previous timed refresh.
  function onDevicesChanged(): void {
    clearTimeout(refreshTimer);
    const delay = Math.max(DEVICE_REFRESH_MIN_DELAY_MS, DEVICE_REFRESH_SPACING_MS - (now() - lastTimedRefreshAt));
    refreshTimer = setTimeout(() => {
      lastTimedRefreshAt = now();
      void refreshDevices({ silent: true });
    }, delay);
  }

  // Running-settings changes.
  async function applyRunningSettings(settings: AudioSettings): Promise<boolean> {
    let failure: { text: string; requiresRestart: boolean };
    try {
      const reply = await bridge.setVoiceTransformAudioDevices({ ...settings });
      if (reply.ok) return true;
      failure = { text: reply.error ?? AUDIO_UPDATE_FAILED, requiresRestart: reply.requiresRestart };
    } catch (error) {
      failure = { text: errorText(error), requiresRestart: false };
    }
    if (!failure.requiresRestart) {
      reporter.report('audio-reconfigure', startFailureCode(failure.text), {}, 60_000, failure.text);
    }
    appendLog(failure.requiresRestart ? 'warning' : 'error', failure.text);
    return false;
  }

  // Start and stop. A failed start is reported with the code of the text the user sees and the
  // backend's own text as detail; a full disk only once per page.
  function reportStartFailure(shown: string, detail: string, extra: Diagnostics = {}): void {
    const code = startFailureCode(shown);
    const { qualityMode, monitorEnabled } = config();
    reporter.report(
      'voice-changer-start',
      code,
      { quality_mode: qualityMode, monitor_enabled: monitorEnabled, ...extra },
      code === 'insufficient_disk_space' ? Number.POSITIVE_INFINITY : 10_000,
      detail,
    );
  }

  async function runStart(voiceId: string, session: StartSession | undefined): Promise<RunReply> {
    const stopsBefore = stopCounter;
    publish({ state: 'starting', message: CHECKING_DEVICES, startedAt: null, updatedAt: now() });
    let inventory: Diagnostics = {};
    try {
      await applier.pauseAndDrain();
      await refreshDevices({ silent: true });
      const { audioDevices, inputDevices, outputDevices } = store.getState();
      if (audioDevices.length > 0)
        inventory = { input_devices: inputDevices.length, output_devices: outputDevices.length };
      if (stopCounter !== stopsBefore) {
        const status = stoppedStatus();
        publish(status);
        return { ok: true, status };
      }
      const saved = config();
      const input = resolveInputDevice(saved.inputDevice, audioDevices);
      if (!input.ok) throw new Error(input.error);
      const output = resolveOutputDevice(saved.outputDevice, audioDevices);
      if (!output.ok) throw new Error(output.error);
      let monitorDevice = saved.monitorDevice;
      if (saved.monitorEnabled) {
        const monitor = resolveOutputDevice(saved.monitorDevice, audioDevices);
        if (!monitor.ok) throw new Error(monitor.error);
        monitorDevice = monitor.id;
      }
      const resolved: VoiceConfig = { ...saved, inputDevice: input.id, outputDevice: output.id, monitorDevice };
      applier.markApplied(resolved);
      const { latencyOverride, testInputFile } = overrides();
      const request: StartRequest = { ...resolved, voiceId };
      if (session) request['session'] = { ...session };
      if (latencyOverride) request['latencyOverride'] = { ...latencyOverride };
      if (testInputFile) request['testInput'] = testInputFile;
      const reply = await bridge.startVoiceTransformation(request);
      if (reply.ok) {
        publish(reply.status);
        return runReply(reply, store.getState().status);
      }
      return failedStart(reply);
    } catch (error) {
      const { inputDevice, outputDevice } = config();
      const text = errorText(error);
      reportStartFailure(text, text, {
        input_selected: inputDevice.trim() !== '',
        output_selected: outputDevice.trim() !== '',
        ...inventory,
      });
      throw error;
    }
  }

  function failedStart(reply: RunAnswer): RunReply {
    const original = reply.error ?? reply.status?.message ?? '';
    const rewritten = rewriteStartError(original);
    if (rewritten) {
      void refreshDevices({ silent: true });
      reply.error = rewritten;
      if (reply.status) reply.status = { ...reply.status, message: rewritten };
    }
    const text = reply.error ?? reply.status?.message ?? '';
    reportStartFailure(text, original);
    // A refusal without a status still ends the local "starting".
    publish(reply.status ?? { state: 'error', message: text, startedAt: null, updatedAt: now() });
    if (reply.error) appendLog('error', reply.error);
    return runReply(reply, store.getState().status);
  }

  async function start(
    voiceId: string,
    extra: { refWav?: string; effect?: VoiceEffect | null } = {},
    session?: StartSession,
  ): Promise<RunReply> {
    const current = config();
    setConfig({
      ...current,
      refWav: extra.refWav ?? current.refWav,
      effect: extra.effect === undefined ? current.effect : extra.effect,
    });
    setBusy(1);
    try {
      return await runStart(voiceId, session);
    } catch (error) {
      const message = errorText(error);
      const status: EngineState = { state: 'error', message, startedAt: null, updatedAt: now() };
      publish(status);
      appendLog('error', message);
      return { ok: false, status, error: message };
    } finally {
      setBusy(-1);
    }
  }

  async function stop(): Promise<RunReply> {
    stopCounter += 1;
    setBusy(1);
    const reportStop = (text: string) =>
      reporter.report('voice-changer-stop', reporter.classify(text, 'stop_failed'), {}, 60_000, text);
    try {
      await applier.pauseAndDrain();
      const reply = await bridge.stopVoiceTransformation();
      if (!reply.ok) reportStop(reply.error ?? reply.status?.message ?? '');
      publish(reply.status);
      if (!reply.ok && reply.error) appendLog('error', reply.error);
      return runReply(reply, store.getState().status);
    } catch (error) {
      const message = errorText(error);
      reportStop(message);
      const status: EngineState = {
        state: 'error',
        message,
        startedAt: store.getState().status.startedAt,
        updatedAt: now(),
      };
      publish(status);
      appendLog('error', message);
      return { ok: false, status, error: message };
    } finally {
      setBusy(-1);
    }
  }

  // Voice switch: a start over the running run, which the backend and the engine hand over without
  // a gap and without giving the default microphone back in between.
  async function restart(voiceId: string): Promise<void> {
    await start(voiceId);
  }

  function reportSwitch(text: string): void {
    reporter.report('voice-switch', reporter.classify(text, 'switch_failed'), {}, 60_000, text);
    appendLog('error', text);
  }

  async function applyResolvedVoiceModel({ voiceId, refWav, effect = null }: ResolvedVoice): Promise<void> {
    const before = config();
    const pitched = withPitch(effect, before.pitchSemitones);
    const sameSample = refWav.trim() === before.refWav.trim();
    const sameEffect = (pitched?.id ?? null) === (before.effect?.id ?? null);
    if (sameSample && sameEffect) return;
    setConfig({ ...before, refWav, effect: pitched });
    if (store.getState().status.state !== 'running') return;
    setBusy(1);
    try {
      if ((before.refWav.trim() === '') !== (refWav.trim() === '')) {
        await restart(voiceId);
        return;
      }
      if (!sameSample) {
        const reply = await bridge.setVoiceTransformVoice({ voiceId, refWav });
        publish(reply.status);
        if (!reply.ok) {
          if (reply.requiresRestart) {
            appendLog('warning', reply.error ?? SWITCH_NEEDS_RESTART);
            await restart(voiceId);
          } else {
            reportSwitch(reply.error ?? reply.status?.message ?? '');
          }
          return;
        }
      }
      if (!sameEffect) {
        const reply = await bridge.setVoiceTransformEffect({ effect: pitched, voiceId });
        publish(reply.status);
        if (!reply.ok) reportSwitch(reply.error ?? reply.status?.message ?? '');
      }
    } catch (error) {
      reportSwitch(errorText(error));
    } finally {
      setBusy(-1);
    }
  }

  // A microphone set from outside (a menu, settings, onboarding) is the user's choice, kept apart
  // from the one in use, so that it is taken back when it returns.
  function withChosenInput(next: VoiceConfig): VoiceConfig {
    if (next.inputDevice === config().inputDevice) return next;
    const name = store.getState().inputDevices.find((device) => device.id === next.inputDevice)?.name ?? '';
    return { ...next, chosenInputDevice: next.inputDevice, chosenInputDeviceName: name };
  }

  // Monitoring.
  function monitorCandidate(current: VoiceConfig): DeviceEntry | undefined {
    const monitors = store.getState().availableMonitorDevices;
    return (
      monitors.find((device) => device.id === current.monitorDevice) ??
      monitors.find((device) => device.id === current.lastMonitorDevice) ??
      monitors.find((device) => device.name === current.lastMonitorDeviceName) ??
      monitors.find((device) => device.isDefaultOutput) ??
      monitors[0]
    );
  }

  function setMonitoringEnabled(enabled: boolean): void {
    const current = config();
    if (!enabled) {
      const remembered = current.monitorDevice.trim() || current.lastMonitorDevice.trim();
      const name = store.getState().outputDevices.find((device) => device.id === current.monitorDevice)?.name;
      setConfig({
        ...current,
        monitorEnabled: false,
        monitorDevice: remembered,
        lastMonitorDevice: remembered,
        lastMonitorDeviceName: name ?? current.lastMonitorDeviceName,
      });
      return;
    }
    const candidate = monitorCandidate(current);
    setConfig(
      candidate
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
          },
    );
  }

  function setMonitoringDevice(id: string, enable = false): void {
    if (id === '') return;
    const current = config();
    const name = store.getState().outputDevices.find((device) => device.id === id)?.name ?? '';
    setConfig({
      ...current,
      monitorEnabled: enable || current.monitorEnabled,
      monitorDevice: id,
      lastMonitorDevice: id,
      lastMonitorDeviceName: name,
    });
  }

  // Levels and pitch.
  function setVolumes(levels: Partial<Levels>): void {
    const clean: Partial<Levels> = {};
    if ('inputVolume' in levels) clean.inputVolume = volumeOf(levels.inputVolume);
    if ('outputVolume' in levels) clean.outputVolume = volumeOf(levels.outputVolume);
    if ('monitorVolume' in levels) clean.monitorVolume = volumeOf(levels.monitorVolume);
    if ('voiceGate' in levels) clean.voiceGate = voiceGateOf(levels.voiceGate);
    setConfig({ ...config(), ...clean });
    levelSender.push(clean);
  }

  function setPitch(semitones: number): void {
    const pitch = pitchOf(semitones);
    const current = config();
    const effect = withPitch(current.effect, pitch);
    setConfig({ ...current, pitchSemitones: pitch, effect });
    if (effect?.id === 'pitch') pitchSender.push(effect);
  }

  async function loadRuntimeInfo(): Promise<void> {
    try {
      const info = await bridge.getVoiceTransformRuntimeInfo();
      update({ runtimeInfo: info, runtimeError: null });
    } catch (error) {
      update({ runtimeInfo: null, runtimeError: errorText(error) });
    }
  }

  // Set by a failed engine preparation until the engine is ready again.
  let engineFailed = false;

  function acceptEngineStatus(status: EngineRuntimeStatus | null | undefined): void {
    if (!status) return;
    update({ engineStatus: status });
    if (status.phase === 'error') engineFailed = true;
    if (status.phase === 'ready' && engineFailed) {
      engineFailed = false;
      // A start that failed while the engine could not be prepared is over once it is ready: the
      // voice changer is stopped, not in error.
      if (store.getState().status.state === 'error') publish(stoppedStatus());
    }
    if (status.phase === 'ready' || status.phase === 'error') void loadRuntimeInfo();
  }

  async function copyLogs(): Promise<void> {
    const text = store.getState().logs.map(formatLogLine).join('\n');
    if (text === '') return;
    clearTimeout(copyTimer);
    try {
      if (!clipboard) throw new Error(CLIPBOARD_UNAVAILABLE);
      await clipboard.writeText(text);
      update({ copyLogsState: 'copied' });
      copyTimer = setTimeout(() => update({ copyLogsState: 'idle' }), COPIED_MS);
    } catch (error) {
      update({ copyLogsState: 'error' });
      copyTimer = setTimeout(() => update({ copyLogsState: 'idle' }), COPY_FAILED_MS);
      appendLog('error', error instanceof Error && error.message ? error.message : COPY_FAILED);
    }
  }

  const initialDevices = parseStoredInventory(bridge.loadStoreSync(AUDIO_DEVICES_KEY));
  const store: StoreApi<VoiceChangerState> = createStore<VoiceChangerState>()(() => ({
    config: loadVoiceConfig(bridge.loadStoreSync(VOICE_CONFIG_KEY)),
    status: stoppedStatus(),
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

    setConfig: (next) =>
      setConfig(withChosenInput(normalizeVoiceConfig(typeof next === 'function' ? next(config()) : next, true))),
    updateConfig: (field, value) =>
      setConfig(withChosenInput(normalizeVoiceConfig({ ...config(), [field]: value }, true))),
    loadRuntimeInfo,
    appendLog,
    copyLogs,
    clearLogs() {
      logBuffer.clear();
      update({ logs: logBuffer.entries });
    },
    refreshDevices,
    applyResolvedVoiceModel,
    start,
    stop,
    setMonitoringEnabled,
    setMonitoringDevice: (id) => setMonitoringDevice(id),
    selectMonitoringDevice: (id) =>
      id === MONITOR_DISABLED ? setMonitoringEnabled(false) : setMonitoringDevice(id, true),
    toggleMonitoring: () => setMonitoringEnabled(!config().monitorEnabled),
    setVolumes,
    setPitch,
  }));
  update({});

  // Persistence and the running-settings applier follow the state.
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
  let savedConfig = serializeVoiceConfig(config());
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
  const subscriptions = [
    bridge.subscribeVoiceTransformStatus(publish),
    bridge.subscribeVoiceTransformLog((line) => {
      if (line) addLogs([{ ...line, timestamp: line.timestamp ?? now() }], { persist: false });
    }),
    bridge.subscribeQuavoraEngineStatus(acceptEngineStatus),
    bridge.subscribeAudioDevicesChanged(onDevicesChanged),
  ];
  mediaDevices?.addEventListener('devicechange', onDevicesChanged);

  bridge.getVoiceTransformationStatus().then(
    (status) => publish(status),
    (error: unknown) => appendLog('error', (error instanceof Error && error.message) || STATUS_FETCH_FAILED),
  );
  if (!page.systemInfoRequested) {
    page.systemInfoRequested = true;
    bridge.getSystemInfo().then((lines) => {
      if (disposed || lines.length === 0) return;
      const timestamp = now();
      const entries = lines.map((message) => ({ timestamp, level: 'info', source: 'electron', message }));
      addLogs(entries, { persist: true, atEnd: true });
    }, ignore);
  }
  void (async () => {
    await loadRuntimeInfo();
    acceptEngineStatus(await bridge.getQuavoraEngineStatus().catch(ignore));
  })();
  void refreshDevices();
  const { inputVolume, outputVolume, monitorVolume, voiceGate } = config();
  levelSender.push({ inputVolume, outputVolume, monitorVolume, voiceGate });

  return Object.assign(store, {
    dispose() {
      disposed = true;
      for (const unsubscribe of subscriptions) unsubscribe();
      mediaDevices?.removeEventListener('devicechange', onDevicesChanged);
      unsubscribeStore();
      applier.pause();
      clearTimeout(refreshTimer);
      clearTimeout(copyTimer);
    },
  });
}
