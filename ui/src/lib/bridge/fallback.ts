// `window.electron` for a page opened outside the desktop shell (a plain browser during
// development): every member answers without a backend.
import { httpUrl } from './links';
import {
  readDesktopAuthAnswer,
  readDevelopmentModel,
  readDownloadCancelled,
  readEngineRuntimeStatus,
  readEngineState,
  readRunAnswer,
  readStaticData,
  readVirtualMicAnswer,
  readVoiceModelCheck,
  readVoiceModelDownload,
} from './replies';
import type { AppSettings, ElectronBridge } from './types';

export const BRIDGE_UNAVAILABLE = 'The native desktop bridge is unavailable. Open the page in Quavora Live to use it.';

export const DEFAULT_SETTINGS: AppSettings = {
  launchAtLogin: false,
  showMenuBarItem: true,
  autoStartVoiceChanger: false,
  soundEffects: true,
  globalShortcutEnabled: false,
  globalShortcutKey: 'CommandOrControl+Shift+V',
  onboardingCompleted: false,
  autoPitchEnabled: false,
  apiEnabled: true,
  apiPort: 19470,
  apiKey: '',
};

const idle = { state: 'idle', message: BRIDGE_UNAVAILABLE };
const FAILED = { ok: false, status: idle, error: BRIDGE_UNAVAILABLE };
// The failure as each method's record reads it.
const failed =
  <T>(read: (value: unknown) => T) =>
  async (): Promise<T> =>
    read(FAILED);
const engineFailed = async () =>
  readEngineRuntimeStatus({
    phase: 'error',
    variant: 'browser',
    progress: null,
    message: BRIDGE_UNAVAILABLE,
    retryable: false,
  });
const nothing = async () => undefined;
const refused = async (): Promise<never> => {
  throw new Error(BRIDGE_UNAVAILABLE);
};
const silent = () => () => undefined;

export function createBrowserFallback(): ElectronBridge {
  return {
    startVoiceTransformation: failed(readRunAnswer),
    stopVoiceTransformation: failed(readRunAnswer),
    setVoiceTransformMonitoring: failed(readRunAnswer),
    setVoiceTransformAudioDevices: failed(readRunAnswer),
    setVoiceTransformVoice: failed(readRunAnswer),
    setVoiceTransformEffect: failed(readRunAnswer),
    setVoiceTransformLevels: failed(readRunAnswer),
    prewarmVoiceTransformation: failed(readRunAnswer),
    getVoiceTransformationStatus: async () => readEngineState(idle),
    getVoiceTransformRuntimeInfo: async () => ({ ready: false }),
    listVoiceTransformAudioDevices: async () => ({ ok: false, devices: [], error: BRIDGE_UNAVAILABLE }),
    getQuavoraEngineStatus: engineFailed,
    prepareQuavoraEngine: engineFailed,
    retryQuavoraEngineInstall: engineFailed,
    redownloadQuavoraEngine: engineFailed,
    getQuavoraDevelopmentModel: failed(readDevelopmentModel),
    setQuavoraDevelopmentModel: failed(readDevelopmentModel),
    downloadVoiceModel: failed(readVoiceModelDownload),
    cancelVoiceModelDownload: failed(readDownloadCancelled),
    checkVoiceModel: failed(readVoiceModelCheck),
    getVirtualMicStatus: failed(readVirtualMicAnswer),
    installVirtualMic: failed(readVirtualMicAnswer),
    uninstallVirtualMic: failed(readVirtualMicAnswer),
    getStaticData: failed(readStaticData),
    getSystemInfo: async () => [],
    ensureQuavoraVcLabService: async () => ({ ok: false, url: '', managed: false, error: BRIDGE_UNAVAILABLE }),

    subscribeStatistics: silent,
    subscribeChangeView: silent,
    subscribeVoiceTransformStatus: silent,
    subscribeVoiceTransformLog: silent,
    subscribeVoiceTransformConfigUpdate: silent,
    subscribeQuavoraEngineStatus: silent,
    subscribeAudioDevicesChanged: silent,
    subscribeVoiceModelDownloadProgress: silent,
    subscribeAutoUpdateStatus: silent,
    subscribeToggleVoiceChanger: silent,
    subscribeTrayVoiceSelected: silent,
    subscribeTrayQualitySelected: silent,
    subscribeTrayMonitoringToggled: silent,
    subscribeVoiceSelectedFromApi: silent,
    subscribeQualitySelectedFromApi: silent,
    subscribeMonitoringChangedFromApi: silent,
    subscribeCustomVoiceApiRequests: silent,
    subscribeSoundApiRequests: silent,
    getLocalApiStatus: () => null,
    subscribeLocalApiStatus: silent,

    loadStoreSync: () => null,
    saveStore: nothing,
    getStorageHealth: () => null,
    subscribeStorageHealth: silent,
    getStoreRecoveries: () => [],
    subscribeStoreRecoveries: silent,
    getAppSettings: async () => ({ ...DEFAULT_SETTINGS }),
    setAppSettings: async () => ({ ...DEFAULT_SETTINGS }),
    resetAppPreferences: nothing,
    appendPersistentLogs: nothing,
    saveLogsToFile: async () => ({ ok: false }),

    openPathDialog: async () => ({ canceled: true, filePaths: [] }),
    async openExternalUrl({ url }) {
      if (!httpUrl(url)) return { ok: false };
      window.open(url, '_blank', 'noopener,noreferrer');
      return { ok: true };
    },
    openMicrophoneSettings: nothing,
    showWindowForSignIn: nothing,
    sendFrameAction: nothing,

    startDesktopAuth: failed(readDesktopAuthAnswer),
    cancelDesktopAuth: async () => ({ ok: false }),
    subscribeDesktopSignInLink: silent,
    async firebaseAuthFetch({ url, method, headers, body }) {
      const response = await fetch(url, { method, headers, body: body ?? undefined });
      return {
        status: response.status,
        statusText: response.statusText,
        headers: Object.fromEntries(response.headers.entries()),
        body: await response.text(),
      };
    },
    getMicrophoneAccessStatus: async () => 'granted',
    requestMicrophoneAccess: async () => ({ granted: true }),
    getGpuSupport: async () => ({ status: 'supported', reason: 'browser', vendor: 'browser', dedicatedMemoryMb: null }),
    setHardwareContext: nothing,
    captureError: nothing,
    stageCustomVoicePreview: refused,
    removeCustomVoicePreview: nothing,

    setTrayVoiceChangerStatus: nothing,
    setTrayVoiceOptions: nothing,
    setTrayAudioControls: nothing,
    checkForUpdates: nothing,
    installUpdate: nothing,
    readCustomVoiceApiFile: refused,
    replyCustomVoiceApiRequest: nothing,
    reportApiPlayingSounds: nothing,
  };
}
