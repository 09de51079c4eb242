// What page code sees of the backend: the members of `window.electron`.
import type { FrontendErrorReport } from '../reporting/failure-reporter';
import type { DialogFilter } from '../shell/desktop';
import type { StorageHealth } from './store';
import type { Unsubscribe } from './topics';
import type { AutoUpdateStatus } from './updates';

export type JsonObject = Record<string, unknown>;
export type Subscribe<T = unknown> = (callback: (payload: T) => void) => Unsubscribe;

export type QualityMode = 'adaptive' | 'high-quality' | 'low-latency';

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

export interface PathDialogRequest {
  mode?: string;
  title?: string;
  filters?: DialogFilter[];
}

export interface ElectronBridge {
  // Voice changer and engine
  startVoiceTransformation(request: JsonObject): Promise<JsonObject>;
  stopVoiceTransformation(): Promise<JsonObject>;
  setVoiceTransformMonitoring(request: JsonObject): Promise<JsonObject>;
  setVoiceTransformAudioDevices(request: JsonObject): Promise<JsonObject>;
  setVoiceTransformVoice(request: JsonObject): Promise<JsonObject>;
  setVoiceTransformEffect(request: JsonObject): Promise<JsonObject>;
  setVoiceTransformLevels(request: JsonObject): Promise<JsonObject>;
  prewarmVoiceTransformation(request?: JsonObject): Promise<JsonObject>;
  getVoiceTransformationStatus(): Promise<JsonObject>;
  getVoiceTransformRuntimeInfo(): Promise<JsonObject>;
  listVoiceTransformAudioDevices(): Promise<JsonObject>;
  getQuavoraEngineStatus(): Promise<JsonObject>;
  prepareQuavoraEngine(): Promise<JsonObject>;
  retryQuavoraEngineInstall(): Promise<JsonObject>;
  redownloadQuavoraEngine(): Promise<JsonObject>;
  getQuavoraDevelopmentModel(): Promise<JsonObject>;
  setQuavoraDevelopmentModel(request: JsonObject): Promise<JsonObject>;
  downloadVoiceModel(request: JsonObject): Promise<JsonObject>;
  // Ends a voice's sample download (no later tries); its downloadVoiceModel answers cancelled.
  cancelVoiceModelDownload(request: JsonObject): Promise<JsonObject>;
  checkVoiceModel(request: JsonObject): Promise<JsonObject>;
  getVirtualMicStatus(): Promise<JsonObject>;
  installVirtualMic(): Promise<JsonObject>;
  uninstallVirtualMic(): Promise<JsonObject>;
  getStaticData(): Promise<JsonObject>;
  getSystemInfo(): Promise<unknown>;
  ensureQuavoraVcLabService(): Promise<JsonObject>;

  // Subscriptions
  subscribeStatistics: Subscribe<JsonObject>;
  subscribeChangeView: Subscribe;
  subscribeVoiceTransformStatus: Subscribe<JsonObject>;
  subscribeVoiceTransformLog: Subscribe<JsonObject>;
  subscribeVoiceTransformConfigUpdate: Subscribe;
  subscribeQuavoraEngineStatus: Subscribe<JsonObject>;
  subscribeAudioDevicesChanged: Subscribe<null>;
  subscribeVoiceModelDownloadProgress: Subscribe<JsonObject>;
  subscribeAutoUpdateStatus: Subscribe<AutoUpdateStatus>;
  subscribeToggleVoiceChanger: Subscribe<null>;
  subscribeTrayVoiceSelected: Subscribe<{ voiceId: unknown }>;
  subscribeTrayQualitySelected: Subscribe<{ qualityMode: QualityMode }>;
  subscribeTrayMonitoringToggled: Subscribe<null>;
  subscribeVoiceSelectedFromApi: Subscribe<JsonObject>;
  subscribeQualitySelectedFromApi: Subscribe<JsonObject>;
  subscribeMonitoringChangedFromApi: Subscribe<JsonObject>;
  subscribeCustomVoiceApiRequests: Subscribe<JsonObject>;
  subscribeSoundApiRequests: Subscribe<JsonObject>;
  // Null until the backend first reports; the pages' first settings read and apply report it.
  getLocalApiStatus(): LocalApiStatus | null;
  subscribeLocalApiStatus: Subscribe<LocalApiStatus>;

  // Store, settings and logs
  loadStoreSync(key: string): string | null;
  saveStore(key: string, value: string): Promise<void>;
  getStorageHealth(): StorageHealth;
  subscribeStorageHealth: Subscribe<StorageHealth>;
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
  startDesktopAuth(request: JsonObject): Promise<JsonObject>;
  cancelDesktopAuth(): Promise<{ ok: boolean }>;
  // The browser address of the browser sign-in that runs, and whether the browser opened.
  subscribeDesktopSignInLink: Subscribe<JsonObject>;
  firebaseAuthFetch(request: JsonObject): Promise<JsonObject>;
  getMicrophoneAccessStatus(): Promise<string>;
  requestMicrophoneAccess(): Promise<JsonObject>;
  getGpuSupport(): Promise<JsonObject>;
  setHardwareContext(context: JsonObject): Promise<void>;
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
  replyCustomVoiceApiRequest(requestId: string, reply: JsonObject): Promise<unknown>;
  reportApiPlayingSounds(playing: unknown[]): Promise<unknown>;
}

declare global {
  interface Window {
    electron?: ElectronBridge;
  }
}
