// The page bridge: `window.electron` in the desktop shell. Each member is an application command
// or a backend method; the backend's events fan out to topics; the settings store is mirrored
// for synchronous reads; tray, launch at login, the global shortcut and updates are driven from
// here.
import { appMenuLabels, interfaceLanguage, InterfaceTables, type AppMenuLabels } from '../locale/app-menu';
import type { LocaleCode } from '../locale/languages';
import type { Table } from '../locale/translate';
import type { FailureReporter } from '../reporting/failure-reporter';
import { desktop } from '../shell/desktop';
import { backendRequest, invoke, listen } from '../shell/transport';
import { httpUrl } from './links';
import { StoreMirror, StoreWriter } from './store';
import { Topics, type Unsubscribe } from './topics';
import { trayAudioLabels, trayStateLabels, trayTexts, type TrayTexts } from './tray-texts';
import {
  isQualityMode,
  readAuthFetchAnswer,
  readCustomVoiceApiRequest,
  readDesktopAuthAnswer,
  readDesktopSignInLink,
  readDeviceListAnswer,
  readDevelopmentModel,
  readDownloadProgress,
  readDownloadCancelled,
  readEngineLogLine,
  readEngineRuntimeStatus,
  readEngineState,
  readGpuSupport,
  readLabService,
  readMicrophoneAccess,
  readMonitoringChanged,
  readQualitySelected,
  readRunAnswer,
  readRuntimeInfo,
  readSoundApiRequest,
  readStaticData,
  readStatistics,
  readSystemInfo,
  readVirtualMicAnswer,
  readVoiceModelCheck,
  readVoiceModelDownload,
  readVoiceSelected,
} from './replies';
import type { AppSettings, ElectronBridge, LocalApiStatus, QualityMode, StoreRecovery, TrayVoiceOption } from './types';
import { UpdateGlue } from './updates';

// What later parts of the pages plug in.
export interface Identity {
  // The signed-in user's current ID token, or null when nobody is signed in.
  idToken(): Promise<string | null>;
  // Hands the token to the backend now and whenever it changes.
  handOverToken(): Promise<void>;
}

export type ShortcutProblem = 'in_use' | 'taken';

export interface ShortcutRegistry {
  register(
    owner: string,
    accelerator: string | null,
    handler: (pressed: boolean) => void,
  ): Promise<ShortcutProblem | undefined>;
}

export interface BridgeOptions {
  reporter: FailureReporter;
  identity?: Identity;
  shortcuts?: ShortcutRegistry;
  storage?: Storage | null;
  systemLanguages?: () => readonly string[];
  // Loads a language's table for the shell's texts (the pages' loader unless a test gives one).
  loadTable?: (code: LocaleCode) => Promise<Table>;
  // Release builds keep the engine's address and token away from page code.
  release?: boolean;
}

export interface DesktopBridge {
  api: ElectronBridge;
  // Runs once; later calls answer the same promise.
  hydrate(): Promise<void>;
}

export const LOCALE_KEY = 'quavora-locale-v1';
export const SETTINGS_KEY = 'appSettings';
export const SNAPSHOT_WAIT_MS = 750;
export const SHORTCUT_OWNER = 'voice-changer-toggle';
export const SIGN_IN_REQUIRED = 'You must be signed in to use the voice changer.';
export const ENGINE_SERVICE_UNAVAILABLE = 'The engine service is not available in release builds.';
export const MICROPHONE_SETTINGS_URL = 'x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone';

// The backend's events whose payload the pages take as a record.
const EVENT_READERS = new Map<string, (payload: unknown) => unknown>([
  ['quavoraEngineStatus', readEngineRuntimeStatus],
  ['voiceTransformLog', readEngineLogLine],
  ['voiceModelDownloadProgress', readDownloadProgress],
]);

// The backend's events that reach the pages only as their record: one that does not read is
// dropped with a warning.
const CHECKED_EVENTS = new Map<string, (payload: unknown) => object | null>([
  ['statistics', readStatistics],
  ['voiceSelectedFromApi', readVoiceSelected],
  ['qualitySelectedFromApi', readQualitySelected],
  ['monitoringChangedFromApi', readMonitoringChanged],
  ['customVoiceApiRequest', readCustomVoiceApiRequest],
  ['soundApiRequest', readSoundApiRequest],
  ['desktopSignInLink', readDesktopSignInLink],
]);

const warn = (prefix: string) => (error: unknown) => console.warn(prefix, error);
const ignore = () => undefined;

function bytesOf(bytes: ArrayBuffer | ArrayBufferView | readonly number[]): number[] {
  if (bytes instanceof ArrayBuffer) return Array.from(new Uint8Array(bytes));
  if (ArrayBuffer.isView(bytes)) return Array.from(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength));
  return [...bytes];
}

// "2024-05-01T09-08-07": the current UTC time as it may stand in a file name.
function fileTimestamp(date: Date): string {
  return date.toISOString().slice(0, 19).replaceAll(':', '-');
}

function localApiStatusOf(payload: unknown): LocalApiStatus {
  const { running, error } = (payload ?? {}) as { running?: unknown; error?: unknown };
  return { running: running === true, error: typeof error === 'string' && error ? error : null };
}

// The most recoveries kept: one per stored value is the most a session meets.
const MAX_STORE_RECOVERIES = 32;

function storeRecoveryOf(payload: unknown): StoreRecovery | null {
  const { key, keptAs, reset } = (payload ?? {}) as { key?: unknown; keptAs?: unknown; reset?: unknown };
  if (typeof key !== 'string' || !key || typeof keptAs !== 'string' || !keptAs || !Array.isArray(reset)) return null;
  if (!reset.every((member): member is string => typeof member === 'string')) return null;
  return { key, keptAs, reset: [...reset] };
}

function systemLanguagesOf(): readonly string[] {
  if (typeof navigator === 'undefined') return [];
  return navigator.languages?.length ? navigator.languages : [navigator.language];
}

function defaultStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function createDesktopBridge(options: BridgeOptions): DesktopBridge {
  const { reporter, identity, shortcuts, release = false } = options;
  const systemLanguages = options.systemLanguages ?? systemLanguagesOf;
  const topics = new Topics();
  const mirror = new StoreMirror(options.storage === undefined ? defaultStorage() : options.storage);
  const writer = new StoreWriter(reporter);

  // The shell's texts (tray, update dialogs, application menu) in the interface language.
  const tables = new InterfaceTables(options.loadTable);
  const language = () => interfaceLanguage(mirror.read(LOCALE_KEY), systemLanguages());
  const texts = async () => {
    const code = language();
    return trayTexts(code, await tables.of(code));
  };
  // Sends with the shell's texts: at once when the interface language's table is at hand, else
  // once it has loaded; not at all when the language changed meanwhile, as a change sends the
  // tray's texts again.
  function withShellTexts(send: (texts: TrayTexts, menu: AppMenuLabels) => Promise<void>): Promise<void> {
    const code = language();
    const table = tables.of(code);
    const sendWith = (loaded: Table) => send(trayTexts(code, loaded), appMenuLabels(code, loaded));
    if (!(table instanceof Promise)) return sendWith(table);
    return table.then((loaded) => (code === language() ? sendWith(loaded) : undefined));
  }
  const updates = new UpdateGlue(texts, (status) => topics.publish('autoUpdateStatus', status), reporter);

  // Tray memory.
  let trayState = 'idle';
  let trayVoices: { selectedVoiceId: string | null; voices: TrayVoiceOption[] } = { selectedVoiceId: null, voices: [] };
  let trayAudio: { qualityMode: QualityMode; monitorEnabled: boolean } = {
    qualityMode: 'adaptive',
    monitorEnabled: false,
  };

  // Kept, so a screen opened after the report still shows it.
  let localApiStatus: LocalApiStatus | null = null;
  let storeRecoveries: readonly StoreRecovery[] = [];
  let statisticsSubscribers = 0;
  let shortcut: string | null = null;
  let hydration: Promise<void> | undefined;

  const method = <T = unknown>(name: string, payload?: unknown) => backendRequest<T>(name, payload);
  // A backend method whose reply is read into its record.
  const read =
    <T>(reader: (value: unknown) => T) =>
    async (name: string, payload?: unknown): Promise<T> =>
      reader(await backendRequest<unknown>(name, payload));
  const run = read(readRunAnswer);
  const engineStatus = read(readEngineRuntimeStatus);
  const virtualMic = read(readVirtualMicAnswer);

  async function withIdToken<T extends object>(request: T): Promise<T & { idToken: string }> {
    const idToken = identity ? await identity.idToken() : null;
    if (!idToken) throw new Error(SIGN_IN_REQUIRED);
    return { ...request, idToken };
  }

  // The application menu's texts travel with the tray's.
  const sendTrayState = () =>
    withShellTexts((texts, menu) =>
      invoke<void>('set_tray_state', { status: trayState, labels: { ...trayStateLabels(texts, trayState), menu } }),
    );
  const sendTrayVoices = () =>
    withShellTexts((texts) =>
      invoke<void>('set_tray_voices', {
        selectedVoiceId: trayVoices.selectedVoiceId,
        voices: trayVoices.voices.map(({ id, name }) => ({ id, name })),
        voiceLabel: texts.voice,
      }),
    );
  const sendTrayAudio = () =>
    withShellTexts((texts) =>
      invoke<void>('set_tray_audio_controls', { ...trayAudio, labels: trayAudioLabels(texts) }),
    );

  function readSettings(): Promise<AppSettings> {
    return writer.run(SETTINGS_KEY, async () => {
      const settings = await invoke<AppSettings>('native_get_app_settings');
      mirror.write(SETTINGS_KEY, JSON.stringify(settings));
      return settings;
    });
  }

  async function applyShortcut(settings: AppSettings): Promise<void> {
    const wanted = settings.globalShortcutEnabled && settings.globalShortcutKey ? settings.globalShortcutKey : null;
    if (wanted === shortcut || !shortcuts) return;
    // Taken as registered at once, so a second settings write meanwhile does not repeat it.
    shortcut = wanted;
    const problem = await shortcuts.register(SHORTCUT_OWNER, wanted, (pressed) => {
      if (pressed) topics.publish('toggleVoiceChanger', null);
    });
    if (!problem) return;
    if (shortcut === wanted) shortcut = null;
    console.warn('[global-shortcut] Could not register', wanted, problem);
  }

  async function applyDesktopSettings(settings: AppSettings): Promise<void> {
    await invoke('set_tray_visible', { visible: settings.showMenuBarItem }).catch(warn('[tray]'));
    const enabled = await desktop.autostartEnabled().then(
      (answer) => answer === true,
      () => false,
    );
    if (enabled !== settings.launchAtLogin) {
      await (settings.launchAtLogin ? desktop.enableAutostart() : desktop.disableAutostart()).catch(
        warn('[autostart]'),
      );
    }
    await applyShortcut(settings);
  }

  function onBackendEvent(envelope: unknown): void {
    if (envelope === null || typeof envelope !== 'object') return;
    const { event, payload } = envelope as { event?: unknown; payload?: unknown };
    if (typeof event !== 'string') return;
    if (event === 'voiceTransformStatus') {
      const status = readEngineState(payload);
      trayState = status?.state ?? 'idle';
      sendTrayState().catch(warn('[tray]'));
      topics.publish(event, status);
      return;
    }
    const read = EVENT_READERS.get(event);
    if (read) {
      topics.publish(event, read(payload));
      return;
    }
    const check = CHECKED_EVENTS.get(event);
    if (check) {
      const record = check(payload);
      if (record) topics.publish(event, record);
      else console.warn('[desktop-bridge]', `Dropped a ${event} event that does not read.`);
      return;
    }
    if (event === 'localApiStatus') {
      localApiStatus = localApiStatusOf(payload);
      topics.publish(event, localApiStatus);
      return;
    }
    if (event === 'storeRecovered') {
      const recovery = storeRecoveryOf(payload);
      if (!recovery) {
        console.warn('[desktop-bridge]', 'Dropped a storeRecovered event that does not read.');
        return;
      }
      if (storeRecoveries.length < MAX_STORE_RECOVERIES) storeRecoveries = [...storeRecoveries, recovery];
      topics.publish(event, storeRecoveries);
      return;
    }
    topics.publish(event, payload);
  }

  function listenToShellEvents(): Promise<Unsubscribe[]> {
    return Promise.all([
      listen('toggle-voice-changer', () => topics.publish('toggleVoiceChanger', null)),
      listen('tray-voice-selected', (voiceId) => {
        if (typeof voiceId === 'string' && voiceId !== '') topics.publish('trayVoiceSelected', { voiceId });
      }),
      listen('tray-quality-selected', (qualityMode) => {
        if (isQualityMode(qualityMode)) topics.publish('trayQualitySelected', { qualityMode });
      }),
      listen('tray-monitoring-toggled', () => topics.publish('trayMonitoringToggled', null)),
      listen('check-for-updates', () => void updates.check(true)),
      listen('install-update-on-quit', () => void updates.installOnQuit()),
    ]);
  }

  // Waits a short while for the backend's store; a later answer still fills the mirror.
  async function loadSnapshot(): Promise<void> {
    const copied = invoke('native_store_snapshot').then(
      (snapshot) => {
        mirror.copySnapshot(snapshot);
        return true;
      },
      (error: unknown) => {
        reporter.report('desktop-bridge', 'storage_read_failed', {}, 0, error);
        return true;
      },
    );
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timedOut = new Promise<false>((resolve) => {
      timer = setTimeout(() => resolve(false), SNAPSHOT_WAIT_MS);
    });
    const settled = await Promise.race([copied, timedOut]);
    clearTimeout(timer);
    if (!settled) console.warn('[native-store]', 'Desktop storage did not respond in time.');
  }

  async function runHydration(): Promise<void> {
    try {
      await listen('native-backend-event', onBackendEvent);
    } catch (error) {
      reporter.report('desktop-bridge', 'backend_events_unavailable', {}, 0, error);
    }
    await loadSnapshot();

    (async () => identity?.handOverToken())().catch(warn('[native-auth]'));
    listenToShellEvents().catch((error: unknown) =>
      reporter.report('desktop-bridge', 'native_events_unavailable', {}, 0, error),
    );
    updates.schedule();

    sendTrayState().catch(warn('[tray]'));
    sendTrayAudio().catch(warn('[tray]'));
    readSettings()
      .then(async (settings) => {
        await applyDesktopSettings(settings);
        await method('applyApiSettings', settings);
      })
      .catch(warn('[native-settings]'));
  }

  const api: ElectronBridge = {
    startVoiceTransformation: async (request) => run('voiceTransformStart', await withIdToken(request)),
    stopVoiceTransformation: () => run('voiceTransformStop'),
    setVoiceTransformMonitoring: (request) => run('voiceTransformSetMonitoring', request),
    setVoiceTransformAudioDevices: (request) => run('voiceTransformSetAudioDevices', request),
    setVoiceTransformVoice: async (request) => run('voiceTransformSetVoice', await withIdToken(request)),
    setVoiceTransformEffect: (request) => run('voiceTransformSetEffect', request),
    setVoiceTransformLevels: (request) => run('voiceTransformSetLevels', request),
    prewarmVoiceTransformation: (request) => run('voiceTransformPrewarm', request),
    getVoiceTransformationStatus: () => read(readEngineState)('voiceTransformGetStatus'),
    getVoiceTransformRuntimeInfo: () => read(readRuntimeInfo)('voiceTransformGetRuntimeInfo'),
    listVoiceTransformAudioDevices: () => read(readDeviceListAnswer)('voiceTransformListAudioDevices'),
    getQuavoraEngineStatus: () => engineStatus('getQuavoraEngineStatus'),
    prepareQuavoraEngine: () => engineStatus('prepareQuavoraEngine'),
    retryQuavoraEngineInstall: () => engineStatus('retryQuavoraEngineInstall'),
    redownloadQuavoraEngine: () => engineStatus('redownloadQuavoraEngine'),
    getQuavoraDevelopmentModel: () => read(readDevelopmentModel)('getQuavoraDevelopmentModel'),
    setQuavoraDevelopmentModel: (request) => read(readDevelopmentModel)('setQuavoraDevelopmentModel', request),
    downloadVoiceModel: (request) => read(readVoiceModelDownload)('downloadVoiceModel', request),
    cancelVoiceModelDownload: (request) => read(readDownloadCancelled)('cancelVoiceModelDownload', request),
    checkVoiceModel: (request) => read(readVoiceModelCheck)('checkVoiceModel', request),
    getVirtualMicStatus: () => virtualMic('getVirtualMicStatus'),
    installVirtualMic: () => virtualMic('installVirtualMic'),
    uninstallVirtualMic: () => virtualMic('uninstallVirtualMic'),
    getStaticData: () => read(readStaticData)('getStaticData'),
    getSystemInfo: () => read(readSystemInfo)('getSystemInfo'),
    ensureQuavoraVcLabService: async () =>
      release
        ? { ok: false, url: '', managed: false, error: ENGINE_SERVICE_UNAVAILABLE }
        : read(readLabService)('ensureQuavoraVcLabService'),

    subscribeStatistics(callback) {
      const unsubscribe = topics.subscribe('statistics', callback);
      if (++statisticsSubscribers === 1) method('setStatisticsEnabled', { enabled: true }).catch(ignore);
      let subscribed = true;
      return () => {
        if (!subscribed) return;
        subscribed = false;
        unsubscribe();
        statisticsSubscribers = Math.max(0, statisticsSubscribers - 1);
        if (statisticsSubscribers === 0) method('setStatisticsEnabled', { enabled: false }).catch(ignore);
      };
    },
    subscribeChangeView: (callback) => topics.subscribe('changeView', callback),
    subscribeVoiceTransformStatus: (callback) => topics.subscribe('voiceTransformStatus', callback),
    subscribeVoiceTransformLog: (callback) => topics.subscribe('voiceTransformLog', callback),
    subscribeVoiceTransformConfigUpdate: (callback) => topics.subscribe('voiceTransformConfigUpdate', callback),
    subscribeQuavoraEngineStatus: (callback) => topics.subscribe('quavoraEngineStatus', callback),
    subscribeAudioDevicesChanged: (callback) => topics.subscribe('audioDevicesChanged', callback),
    subscribeVoiceModelDownloadProgress: (callback) => topics.subscribe('voiceModelDownloadProgress', callback),
    subscribeAutoUpdateStatus: (callback) => topics.subscribe('autoUpdateStatus', callback),
    subscribeToggleVoiceChanger: (callback) => topics.subscribe('toggleVoiceChanger', callback),
    subscribeTrayVoiceSelected: (callback) => topics.subscribe('trayVoiceSelected', callback),
    subscribeTrayQualitySelected: (callback) => topics.subscribe('trayQualitySelected', callback),
    subscribeTrayMonitoringToggled: (callback) => topics.subscribe('trayMonitoringToggled', callback),
    subscribeVoiceSelectedFromApi: (callback) => topics.subscribe('voiceSelectedFromApi', callback),
    subscribeQualitySelectedFromApi: (callback) => topics.subscribe('qualitySelectedFromApi', callback),
    subscribeMonitoringChangedFromApi: (callback) => topics.subscribe('monitoringChangedFromApi', callback),
    subscribeCustomVoiceApiRequests: (callback) => topics.subscribe('customVoiceApiRequest', callback),
    subscribeSoundApiRequests: (callback) => topics.subscribe('soundApiRequest', callback),
    getLocalApiStatus: () => localApiStatus,
    subscribeLocalApiStatus: (callback) => topics.subscribe('localApiStatus', callback),

    loadStoreSync: (key) => mirror.read(key),
    async saveStore(key, value) {
      mirror.write(key, value);
      await writer.run(key, () => invoke('native_save_store', { key, value }));
      if (key === LOCALE_KEY) {
        // The tray follows the new language.
        for (const send of [sendTrayState, sendTrayVoices, sendTrayAudio]) send().catch(warn('[tray]'));
      }
    },
    getStorageHealth: () => writer.health,
    subscribeStorageHealth: (callback) => writer.subscribe(callback),
    getStoreRecoveries: () => storeRecoveries,
    subscribeStoreRecoveries: (callback) => topics.subscribe('storeRecovered', callback),
    getAppSettings: readSettings,
    async setAppSettings(partial) {
      const settings = await writer.run(SETTINGS_KEY, async () => {
        const stored = await invoke<AppSettings>('native_set_app_settings', { partial });
        mirror.write(SETTINGS_KEY, JSON.stringify(stored));
        return stored;
      });
      await applyDesktopSettings(settings);
      await method('applyApiSettings', settings).catch(warn('[local-api]'));
      return settings;
    },
    async resetAppPreferences() {
      await method('resetAppPreferences');
      await desktop.disableAutostart().catch(ignore);
      await desktop.unregisterAllShortcuts().catch(ignore);
      await invoke('reset_native_preferences');
      await desktop.restart();
    },
    appendPersistentLogs: (entries) =>
      writer.run('persistentLogs', () => invoke<void>('native_append_logs', { entries })).catch(ignore),
    async saveLogsToFile() {
      const filePath = await desktop.saveDialog({
        title: 'Save Logs',
        defaultPath: `quavora-logs-${fileTimestamp(new Date())}.txt`,
        filters: [{ name: 'Text files', extensions: ['txt'] }],
      });
      if (!filePath) return { ok: false };
      const exported = await invoke<boolean>('native_export_logs', { filePath });
      return exported === true ? { ok: true, filePath } : { ok: false };
    },

    async openPathDialog({ mode, title, filters }) {
      const path = await desktop.openDialog({ title, filters, directory: mode === 'openDirectory' });
      return path ? { canceled: false, filePaths: [path] } : { canceled: true, filePaths: [] };
    },
    async openExternalUrl({ url }) {
      if (!httpUrl(url)) return { ok: false };
      await invoke('open_external_url', { url });
      return { ok: true };
    },
    openMicrophoneSettings: () => invoke('open_external_url', { url: MICROPHONE_SETTINGS_URL }),
    showWindowForSignIn: () => invoke('show_window_for_sign_in'),
    sendFrameAction(action) {
      if (action === 'CLOSE') return desktop.closeWindow();
      if (action === 'MINIMIZE') return desktop.minimizeWindow();
      return desktop.toggleMaximizeWindow();
    },

    startDesktopAuth: async (request) =>
      readDesktopAuthAnswer(await invoke('native_desktop_auth_start', { payload: request })),
    cancelDesktopAuth: async () => ({ ok: (await invoke('native_desktop_auth_cancel')) === true }),
    subscribeDesktopSignInLink: (callback) => topics.subscribe('desktopSignInLink', callback),
    firebaseAuthFetch: async (request) =>
      readAuthFetchAnswer(await invoke('native_firebase_auth_fetch', { payload: request })),
    getMicrophoneAccessStatus: async () => (await invoke<{ status: string }>('get_microphone_access_status')).status,
    requestMicrophoneAccess: async () => readMicrophoneAccess(await invoke('request_microphone_access')),
    getGpuSupport: async () => readGpuSupport(await invoke('get_gpu_support')),
    setHardwareContext: (context) => invoke<void>('set_hardware_context', { context }).catch(ignore),
    captureError: (report) => invoke<void>('capture_frontend_error', { payload: report }).catch(ignore),
    stageCustomVoicePreview: async (bytes) => ({
      path: await invoke<string>('stage_custom_voice_preview', { bytes: bytesOf(bytes) }),
    }),
    removeCustomVoicePreview: (path) => invoke('remove_custom_voice_preview', { path }),

    setTrayVoiceChangerStatus(state) {
      trayState = state;
      return sendTrayState();
    },
    setTrayVoiceOptions({ selectedVoiceId, voices }) {
      trayVoices = { selectedVoiceId, voices };
      return sendTrayVoices();
    },
    setTrayAudioControls({ qualityMode, monitorEnabled }) {
      trayAudio = { qualityMode, monitorEnabled };
      return sendTrayAudio();
    },
    checkForUpdates: () => updates.check(true),
    installUpdate: () => updates.installNow(),
    readCustomVoiceApiFile: (requestId, kind) => invoke<ArrayBuffer>('native_api_request_file', { requestId, kind }),
    replyCustomVoiceApiRequest: (requestId, reply) => method<unknown>('customVoiceApiReply', { ...reply, requestId }),
    reportApiPlayingSounds: (playing) => method<unknown>('soundApiPlaying', { playing }),
  };

  return {
    api,
    hydrate: () => (hydration ??= runHydration()),
  };
}
