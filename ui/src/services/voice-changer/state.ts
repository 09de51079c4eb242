// The voice changer's state as the screens read it, and the core its parts change it through:
// every change derives the device lists and the start and stop flags from what they follow.
import type { StoreApi } from 'zustand/vanilla';
import type { EngineRuntimeStatus, EngineState, RuntimeInfo } from '../../lib/bridge/replies';
import type { LogEntry } from '../../lib/bridge/types';
import type { DeviceEntry } from '../devices/inventory';
import { inputDevicesOf, monitorDevicesOf, outputDevicesOf } from '../devices/matching';
import type { Levels, VoiceConfig, VoiceEffect } from './config';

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

export const STOPPED_MESSAGE = 'Voice changer is stopped.';

export const stoppedStatus = (now: number): EngineState => ({
  state: 'idle',
  message: STOPPED_MESSAGE,
  startedAt: null,
  updatedAt: now,
});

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

export type LogLine = (level: string, message: string) => void;

export const ACTIVE_STATES: readonly string[] = ['starting', 'running', 'stopping'];

export interface ControllerCore {
  state(): VoiceChangerState;
  config(): VoiceConfig;
  // Every change goes through here, so the derived members always follow what they derive from.
  update(changes: Partial<VoiceChangerState>): void;
  // Changes the configuration when it is another object.
  setConfig(next: VoiceConfig): void;
  // Takes a status; nothing for none.
  publish(status: EngineState | null | undefined): void;
  // The voice changer is busy (neither start nor stop is offered) while `work` runs.
  whileBusy<T>(work: () => Promise<T>): Promise<T>;
  stoppedStatus(): EngineState;
  now(): number;
}

export function createControllerCore(store: StoreApi<VoiceChangerState>, now: () => number): ControllerCore {
  let busy = 0;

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

  const config = () => store.getState().config;

  return {
    state: () => store.getState(),
    config,
    update,
    setConfig(next) {
      if (next !== config()) update({ config: next });
    },
    publish(status) {
      if (status) update({ status });
    },
    async whileBusy(work) {
      busy += 1;
      update({});
      try {
        return await work();
      } finally {
        busy -= 1;
        update({});
      }
    },
    stoppedStatus: () => stoppedStatus(now()),
    now,
  };
}
