// What page code sees of the backend: the members of `window.electron`.
import type { FrontendErrorReport } from '../reporting/failure-reporter';
import type { DialogFilter } from '../shell/desktop';
import type { StorageHealth } from './store';
import type { JsonObject } from '../json/read';
import type {
  AuthFetchAnswer,
  AuthFetchRequest,
  CustomVoiceApiRequest,
  DesktopAuthAnswer,
  DesktopSignInLink,
  DeviceListAnswer,
  DevelopmentModel,
  DownloadCancelled,
  DownloadProgress,
  EngineLogLine,
  EngineRuntimeStatus,
  EngineState,
  GpuStatus,
  GpuSupport,
  LabService,
  MicrophoneAccess,
  MonitoringChanged,
  QualityMode,
  QualitySelected,
  RunAnswer,
  RuntimeInfo,
  SoundApiRequest,
  StaticData,
  Statistics,
  VirtualMicAnswer,
  VoiceModelCheck,
  VoiceModelDownload,
  VoiceSelected,
} from './replies';
import type { Unsubscribe } from './topics';
import type { AutoUpdateStatus } from './updates';

export type { JsonObject, QualityMode };
export type Subscribe<T = unknown> = (callback: (payload: T) => void) => Unsubscribe;

export interface AppSettings {
  launchAtLogin: boolean;
  showMenuBarItem: boolean;
  autoStartVoiceChanger: boolean;
  soundEffects: boolean;
  globalShortcutEnabled: boolean;
  globalShortcutKey: string;
  onboardingCompleted: boolean;
  autoPitchEnabled: boolean;
  apiEnabled: boolean;
  apiPort: number;
  apiKey: string;
  settingsVersion?: number;
}

// What the backend last said of the local control API: whether it serves, and why it could not start.
export interface LocalApiStatus {
  running: boolean;
  error: string | null;
}

// A stored value that did not read, as the backend told it once: the copy kept beside its file,
// and the settings that went back to their defaults (empty: the whole value did).
export interface StoreRecovery {
  key: string;
  keptAs: string;
  reset: string[];
}

export interface LogEntry {
  timestamp: number;
  level: string;
  source: string;
  message: string;
}

export interface TrayVoiceOption {
  id: string;
  name: string;
}

// The requests of the voice changer's run, as the backend reads them.
export interface RunEffect {
  id: string;
  preset: unknown;
}

export interface AudioDevicesRequest {
  inputDevice?: string;
  outputDevice?: string;
  qualityMode?: QualityMode;
  monitorEnabled?: boolean;
  monitorDevice?: string;
}

export interface StartRequest extends AudioDevicesRequest {
  voiceId: string;
  refWav?: string;
  effect?: RunEffect | null;
  session?: { trigger: string; virtualMicOutput: boolean };
  latencyOverride?: { currentMs: number; futureMs: number; smoothMs: number; marginMs: number };
  testInput?: string;
  customPreview?: boolean;
}

export interface SetVoiceRequest {
  voiceId: string;
  refWav: string;
}

export interface MonitoringRequest {
  enabled: boolean;
  monitorDevice?: string | null;
}

export interface SetEffectRequest {
  effect: RunEffect | null;
  voiceId?: string;
}

export interface LevelsRequest {
  inputVolume?: number;
  outputVolume?: number;
  monitorVolume?: number;
  voiceGate?: number | 'auto';
}

export interface PrewarmRequest {
  refWav?: string;
}

export interface VoiceModelRequest {
  voiceId: string;
  expectedChecksum: string | null;
}

export interface VoiceModelDownloadRequest {
  voiceId: string;
  downloadUrl: string;
  expectedChecksum: string;
}

export interface DesktopAuthRequest {
  provider: string;
  reuseBrenmoorSession: boolean;
  authBrokerUrl: string;
  locale: string;
}

export type VramBucket = 'none' | 'under_2gb' | '2_4gb' | '4_8gb' | '8gb_plus';

// What the backend stamps on error reports.
export interface HardwareContext {
  status: GpuStatus;
  reason: string;
  vendor: string;
  vramBucket: VramBucket;
  overridden: boolean;
}

export interface PathDialogRequest {
  mode?: string;
  title?: string;
  filters?: DialogFilter[];
}

export interface ElectronBridge {
  // Voice changer and engine
  startVoiceTransformation(request: StartRequest): Promise<RunAnswer>;
  stopVoiceTransformation(): Promise<RunAnswer>;
  setVoiceTransformMonitoring(request: MonitoringRequest): Promise<RunAnswer>;
  setVoiceTransformAudioDevices(request: AudioDevicesRequest): Promise<RunAnswer>;
  setVoiceTransformVoice(request: SetVoiceRequest): Promise<RunAnswer>;
  setVoiceTransformEffect(request: SetEffectRequest): Promise<RunAnswer>;
  setVoiceTransformLevels(request: LevelsRequest): Promise<RunAnswer>;
  prewarmVoiceTransformation(request?: PrewarmRequest): Promise<RunAnswer>;
  getVoiceTransformationStatus(): Promise<EngineState | null>;
  getVoiceTransformRuntimeInfo(): Promise<RuntimeInfo | null>;
  listVoiceTransformAudioDevices(): Promise<DeviceListAnswer>;
  getQuavoraEngineStatus(): Promise<EngineRuntimeStatus | null>;
  prepareQuavoraEngine(): Promise<EngineRuntimeStatus | null>;
  retryQuavoraEngineInstall(): Promise<EngineRuntimeStatus | null>;
  redownloadQuavoraEngine(): Promise<EngineRuntimeStatus | null>;
  getQuavoraDevelopmentModel(): Promise<DevelopmentModel>;
  setQuavoraDevelopmentModel(request: { mode: string }): Promise<DevelopmentModel>;
  downloadVoiceModel(request: VoiceModelDownloadRequest): Promise<VoiceModelDownload>;
  // Ends a voice's sample download (no later tries); its downloadVoiceModel answers cancelled.
  cancelVoiceModelDownload(request: { voiceId: string }): Promise<DownloadCancelled>;
  checkVoiceModel(request: VoiceModelRequest): Promise<VoiceModelCheck>;
  getVirtualMicStatus(): Promise<VirtualMicAnswer>;
  installVirtualMic(): Promise<VirtualMicAnswer>;
  uninstallVirtualMic(): Promise<VirtualMicAnswer>;
  getStaticData(): Promise<StaticData>;
  getSystemInfo(): Promise<string[]>;
  ensureQuavoraVcLabService(): Promise<LabService>;

  // Subscriptions
  subscribeStatistics: Subscribe<Statistics>;
  subscribeChangeView: Subscribe;
  subscribeVoiceTransformStatus: Subscribe<EngineState | null>;
  subscribeVoiceTransformLog: Subscribe<EngineLogLine | null>;
  subscribeVoiceTransformConfigUpdate: Subscribe;
  subscribeQuavoraEngineStatus: Subscribe<EngineRuntimeStatus | null>;
  subscribeAudioDevicesChanged: Subscribe<null>;
  subscribeVoiceModelDownloadProgress: Subscribe<DownloadProgress | null>;
  subscribeAutoUpdateStatus: Subscribe<AutoUpdateStatus>;
  subscribeToggleVoiceChanger: Subscribe<null>;
  subscribeTrayVoiceSelected: Subscribe<{ voiceId: string }>;
  subscribeTrayQualitySelected: Subscribe<{ qualityMode: QualityMode }>;
  subscribeTrayMonitoringToggled: Subscribe<null>;
  subscribeVoiceSelectedFromApi: Subscribe<VoiceSelected>;
  subscribeQualitySelectedFromApi: Subscribe<QualitySelected>;
  subscribeMonitoringChangedFromApi: Subscribe<MonitoringChanged>;
  subscribeCustomVoiceApiRequests: Subscribe<CustomVoiceApiRequest>;
  subscribeSoundApiRequests: Subscribe<SoundApiRequest>;
  // Null until the backend first reports; the pages' first settings read and apply report it.
  getLocalApiStatus(): LocalApiStatus | null;
  subscribeLocalApiStatus: Subscribe<LocalApiStatus>;

  // Store, settings and logs
  loadStoreSync(key: string): string | null;
  saveStore(key: string, value: string): Promise<void>;
  getStorageHealth(): StorageHealth;
  subscribeStorageHealth: Subscribe<StorageHealth>;
  // Every recovery told since the page started, oldest first; the subscribers get the whole list.
  getStoreRecoveries(): readonly StoreRecovery[];
  subscribeStoreRecoveries: Subscribe<readonly StoreRecovery[]>;
  getAppSettings(): Promise<AppSettings>;
  setAppSettings(partial: Partial<AppSettings>): Promise<AppSettings>;
  resetAppPreferences(): Promise<void>;
  appendPersistentLogs(entries: LogEntry[]): Promise<void>;
  saveLogsToFile(): Promise<{ ok: boolean; filePath?: string }>;

  // Dialogs, links and windows
  openPathDialog(request: PathDialogRequest): Promise<{ canceled: boolean; filePaths: string[] }>;
  openExternalUrl(request: { url: string }): Promise<{ ok: boolean }>;
  openMicrophoneSettings(): Promise<void>;
  showWindowForSignIn(): Promise<void>;
  sendFrameAction(action: string): Promise<void>;

  // Sign-in, hardware and microphone
  startDesktopAuth(request: DesktopAuthRequest): Promise<DesktopAuthAnswer>;
  cancelDesktopAuth(): Promise<{ ok: boolean }>;
  // The browser address of the browser sign-in that runs, and whether the browser opened.
  subscribeDesktopSignInLink: Subscribe<DesktopSignInLink>;
  firebaseAuthFetch(request: AuthFetchRequest): Promise<AuthFetchAnswer | null>;
  getMicrophoneAccessStatus(): Promise<string>;
  requestMicrophoneAccess(): Promise<MicrophoneAccess>;
  getGpuSupport(): Promise<GpuSupport | null>;
  setHardwareContext(context: HardwareContext): Promise<void>;
  captureError(report: FrontendErrorReport): Promise<void>;
  stageCustomVoicePreview(bytes: ArrayBuffer | ArrayBufferView | readonly number[]): Promise<{ path: string }>;
  removeCustomVoicePreview(path: string): Promise<void>;

  // Tray, updates and the local control API
  setTrayVoiceChangerStatus(state: string): Promise<void>;
  setTrayVoiceOptions(options: { selectedVoiceId: string | null; voices: TrayVoiceOption[] }): Promise<void>;
  setTrayAudioControls(controls: { qualityMode: QualityMode; monitorEnabled: boolean }): Promise<void>;
  checkForUpdates(): Promise<void>;
  installUpdate(): Promise<void>;
  readCustomVoiceApiFile(requestId: string, kind: 'audio' | 'image'): Promise<ArrayBuffer>;
  replyCustomVoiceApiRequest(requestId: string, reply: { status: number; body: unknown }): Promise<unknown>;
  reportApiPlayingSounds(playing: unknown[]): Promise<unknown>;
}

declare global {
  interface Window {
    electron?: ElectronBridge;
  }
}
