// Voice selection and run control for the main view, on top of the voice-changer controller:
// the selected voice (persisted, with the recent list the tray offers), sample preparation, the
// one start/stop toggle of dock, tray, shortcuts, onboarding and the automatic start, the tray's
// voice list and audio controls, the voice prewarm, and what a run's status changes set off:
// traces, analytics, chimes, the feedback prompt and the notices above the dock.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { SETTINGS_KEY } from '../../lib/bridge/bridge';
import type { ElectronBridge, TrayVoiceOption } from '../../lib/bridge/types';
import type { TranslationKey } from '../../lib/locale/translate';
import type { FailureReporter } from '../../lib/reporting/failure-reporter';
import type { AccountStore } from '../api/account-store';
import { CLEAN_MIC_ID, cleanMicToggle, type VoiceEntry } from '../api/library';
import type { Analytics } from '../analytics/client';
import type { VirtualMicNames } from '../devices/own-devices';
import { isVirtualOutput } from '../devices/own-devices';
import { isDeveloper } from '../dev-overrides/developers';
import type { ReferenceOverride } from '../dev-overrides/overrides';
import type {
  EngineState,
  ResolvedVoice,
  VoiceChangerController,
  VoiceChangerState,
} from '../voice-changer/controller';
import { startFailureCode } from '../voice-changer/failures';
import { createChimePlayer, playSound, type PlaySound } from './chimes';
import { voiceErrorKey } from './error-text';
import { createFeedbackRule, type Rating } from './feedback';
import { systemClock, Trace, type Clock, type TraceOutcome } from './trace';
import { createSamplePreparer, isDownloading, type DownloadState, type LogLevel } from './voice-samples';

export const SELECTED_VOICE_KEY = 'quavora-selected-voice-id-v1';
export const TRAY_RECENT_KEY = 'quavora-tray-recent-voice-ids-v1';
export const TRAY_VOICE_COUNT = 5;
export const VOICE_PREWARM_DELAY_MS = 300;
export const DEFAULT_MIC_NOTICE_MS = 6000;
export const FEEDBACK_OPEN_MS = 30_000;
export const FEEDBACK_THANKS_MS = 1800;
export const DEV_OVERRIDE_VOICE = 'dev-override';
// Builds whose engine is prewarmed with the voice also once onboarding is done.
export const VOICE_PREWARM_PLATFORMS: readonly string[] = ['darwin-arm64-coreml', 'linux-x86_64-cpu'];
export const NO_SAMPLE_SELECTED =
  'This voice has no sample and cannot be used. The voice changer needs the reference WAV.';
export const NO_SAMPLE_START = 'Cannot start: this voice has no sample. The voice changer needs the reference WAV.';
export const START_WHILE_DOWNLOADING = 'Cannot start yet: the voice sample is still downloading.';
export const START_AFTER_FAILED_DOWNLOAD = 'Cannot start: the voice sample could not be downloaded.';

export type Trigger = 'ui' | 'tray' | 'autostart';
export type ShortcutAction = 'voiceOn' | 'voiceOff' | 'cleanMic' | 'monitorOn' | 'monitorOff' | 'monitorToggle';

// Shown with the voice's name and picture after a run.
export interface FeedbackPrompt {
  voiceId: string;
  runId: string | null;
  qualityMode: string;
  // Answered: the prompt thanks the user until it closes.
  answered: boolean;
}

export interface ErrorNotice {
  // The status message as the backend wrote it (for the log), and the text the user sees.
  message: string;
  textKey: TranslationKey;
  updatedAt: number;
}

export interface RunControlState {
  selectedVoiceId: string;
  recentVoiceIds: readonly string[];
  downloads: Readonly<Record<string, DownloadState>>;
  feedback: FeedbackPrompt | null;
  defaultMicNotice: boolean;
  errorNotice: ErrorNotice | null;

  // Prepares a voice's sample (the library, onboarding, custom-voice and soundboard screens).
  selectVoice(voiceId: string): Promise<ResolvedVoice | null>;
  // Makes a voice the one in use (library cards, tray, soundboard pads, shortcuts). A voice whose
  // sample download fails stays selected, its card showing the failure; a cancelled download gives
  // the selection back to the voice before it.
  onSelectVoice(voiceId: string): Promise<void>;
  // Ends a voice's running sample download.
  cancelDownload(voiceId: string): void;
  // Starts or stops; answers the resulting state name.
  toggleVoiceChanger(trigger?: Trigger): Promise<string>;
  shortcutActions: Readonly<Record<ShortcutAction, () => void>>;
  answerFeedback(rating: Rating): void;
  closeFeedback(): void;
  dismissErrorNotice(): void;
}

export type RunControl = StoreApi<RunControlState> & { dispose(): void };

export interface SignedInUser {
  uid: string;
  email: string | null;
}

// What happens once per page, whichever main view runs.
export interface RunPageOnce {
  autoStartChecked: boolean;
}

const runPageOnce: RunPageOnce = { autoStartChecked: false };

export interface RunControlOptions {
  bridge: ElectronBridge;
  controller: VoiceChangerController;
  account: StoreApi<AccountStore>;
  analytics: Pick<Analytics, 'trackEvent' | 'recordPerformance' | 'markFirstVoiceChange'>;
  reporter: FailureReporter;
  // The signed-in user; the reference override applies to developer accounts only.
  user: () => SignedInUser | null;
  // The developer panel's reference sample (state of the main view).
  referenceOverride?: () => ReferenceOverride | null;
  // The virtual microphone's status as the main view fetched it.
  virtualMicStatus?: () => VirtualMicNames | null;
  // A voice's name in the tray.
  voiceName?: (voice: VoiceEntry) => string;
  playSound?: PlaySound;
  clock?: Clock;
  page?: RunPageOnce;
}

const ACTIVE_STATES: readonly string[] = ['starting', 'running', 'stopping'];
const ignore = () => undefined;

export function parseRecentVoiceIds(text: string | null): string[] {
  let value: unknown;
  try {
    value = JSON.parse(text ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const ids = value.filter((id): id is string => typeof id === 'string' && id !== '');
  return [...new Set(ids)].slice(0, TRAY_VOICE_COUNT);
}

// Up to five library voices: the recent ones still in the library first, then the library's order.
export function trayVoices(
  recent: readonly string[],
  library: readonly VoiceEntry[],
  name: (voice: VoiceEntry) => string,
): TrayVoiceOption[] {
  const byId = new Map(library.map((voice) => [voice.id, voice]));
  const ordered = [...recent.flatMap((id) => byId.get(id) ?? []), ...library];
  const ids = [...new Set(ordered.map((voice) => voice.id))].slice(0, TRAY_VOICE_COUNT);
  return ids.map((id) => ({ id, name: name(byId.get(id)!) }));
}

function onboardingCompleted(bridge: ElectronBridge): boolean {
  try {
    return (
      (JSON.parse(bridge.loadStoreSync(SETTINGS_KEY) ?? '{}') as { onboardingCompleted?: unknown })
        .onboardingCompleted === true
    );
  } catch {
    return false;
  }
}

export function createRunControl(options: RunControlOptions): RunControl {
  const { bridge, controller, account, analytics, reporter } = options;
  const clock = options.clock ?? systemClock;
  const page = options.page ?? runPageOnce;
  const referenceOverride = options.referenceOverride ?? (() => null);
  const virtualMicStatus = options.virtualMicStatus ?? (() => null);
  const voiceName = options.voiceName ?? ((voice: VoiceEntry) => voice.name ?? voice.id);
  const log = (level: LogLevel, message: string) => controller.getState().appendLog(level, message);
  const library = () => account.getState().voiceLibrary;
  const inLibrary = (voiceId: string) => library().some((voice) => voice.id === voiceId);
  const runState = () => controller.getState().status.state;

  const samples = createSamplePreparer({
    bridge,
    account,
    analytics,
    reporter,
    log,
    clock,
    onDownload(voiceId, state) {
      const { [voiceId]: _dropped, ...others } = store.getState().downloads;
      store.setState({ downloads: state ? { ...others, [voiceId]: state } : others });
      // A "still downloading" notice is answered once that download has ended.
      if (startNotice?.voiceId === voiceId && !isDownloading(state ?? undefined)) clearStartNotice();
    },
  });
  const feedbackRule = createFeedbackRule(bridge, clock.wall);
  const chimes = createChimePlayer(
    async () => (await bridge.getAppSettings()).soundEffects === true,
    options.playSound ?? playSound,
  );

  let disposed = false;

  // Selection.
  let selectionCounter = 0;
  // The id most recently set by onSelectVoice, whose preparation that call applies itself.
  let selectedBySelection: string | null = null;
  let lastOtherThanCleanMic = '';

  function setSelected(voiceId: string): void {
    const { selectedVoiceId, recentVoiceIds } = store.getState();
    if (voiceId === selectedVoiceId) return;
    const recent =
      voiceId === ''
        ? recentVoiceIds
        : [voiceId, ...recentVoiceIds.filter((id) => id !== voiceId)].slice(0, TRAY_VOICE_COUNT);
    store.setState({ selectedVoiceId: voiceId, recentVoiceIds: recent });
    bridge.saveStore(SELECTED_VOICE_KEY, voiceId).catch(ignore);
    if (recent !== recentVoiceIds) bridge.saveStore(TRAY_RECENT_KEY, JSON.stringify(recent)).catch(ignore);
  }

  async function onSelectVoice(voiceId: string): Promise<void> {
    analytics.trackEvent('voice_selected', { voice_id: voiceId });
    const selection = ++selectionCounter;
    const previous = store.getState().selectedVoiceId;
    if (voiceId !== previous) selectedBySelection = voiceId;
    setSelected(voiceId);
    const prepared = await samples.selectVoice(voiceId);
    if (disposed || selection !== selectionCounter) return;
    if (prepared) {
      await controller.getState().applyResolvedVoiceModel(prepared);
      return;
    }
    log('error', NO_SAMPLE_SELECTED);
    // A failed download keeps the voice selected: its card says why and offers a retry, and a
    // start says that the voice has no sample. Otherwise (cancelled, gone from the library) the
    // voice before it comes back.
    if (store.getState().downloads[voiceId]?.phase !== 'error') setSelected(previous);
  }

  // A selection made elsewhere (restored, defaulted, the library arriving): prepared, and applied
  // unless a run is under way or the selection has moved on meanwhile.
  function followSelection(voiceId: string): void {
    if (!inLibrary(voiceId)) return;
    void samples.selectVoice(voiceId).then(async (prepared) => {
      if (disposed || !prepared || store.getState().selectedVoiceId !== voiceId || ACTIVE_STATES.includes(runState()))
        return;
      await controller.getState().applyResolvedVoiceModel(prepared);
    });
  }

  // The library's first voice when none of its voices is selected; otherwise, when `follow` says
  // so (at start, and when the library arrives), the selected one is prepared.
  function selectFromLibrary(follow: boolean): void {
    const voices = library();
    const selected = store.getState().selectedVoiceId;
    if (voices.length > 0 && (selected === '' || !inLibrary(selected))) setSelected(voices[0]!.id);
    else if (follow && selected !== '') followSelection(selected);
  }

  function rememberSelection(voiceId: string): void {
    if (voiceId !== '' && voiceId !== CLEAN_MIC_ID) lastOtherThanCleanMic = voiceId;
  }

  // Start and stop.
  let startupTrace: Trace | undefined;
  let startupRequest: { voiceId: string; requestedAt: number } | null = null;

  function referenceVoice(): ResolvedVoice | null {
    const override = referenceOverride();
    if (!override || override.refWav.trim() === '' || !isDeveloper(options.user()?.email)) return null;
    return { voiceId: DEV_OVERRIDE_VOICE, refWav: override.refWav, effect: null };
  }

  function outputIsVirtualMic(state: VoiceChangerState): boolean {
    const { outputDevice } = state.config;
    const name = state.audioDevices.find((device) => device.id === outputDevice)?.name ?? outputDevice;
    return isVirtualOutput(name, virtualMicStatus());
  }

  // A trace ends once; an ended one is dropped.
  function endStartupTrace(outcome: TraceOutcome): void {
    startupTrace?.end(outcome);
    startupTrace = undefined;
  }

  // The voice's sample for a start, or "downloading" as soon as a download of it runs (an
  // earlier one, or one this preparation began): a start never waits for a download unseen.
  async function sampleForStart(voiceId: string): Promise<ResolvedVoice | null | 'downloading'> {
    if (isDownloading(store.getState().downloads[voiceId])) return 'downloading';
    let stop: () => void = ignore;
    const downloading = new Promise<'downloading'>((resolve) => {
      stop = store.subscribe((state) => isDownloading(state.downloads[voiceId]) && resolve('downloading'));
    });
    try {
      return await Promise.race([samples.selectVoice(voiceId), downloading]);
    } finally {
      stop();
    }
  }

  async function toggleVoiceChanger(trigger: Trigger = 'ui'): Promise<string> {
    if (ACTIVE_STATES.includes(runState())) {
      endStartupTrace('cancelled');
      return (await controller.getState().stop()).status.state;
    }
    endStartupTrace('cancelled');
    clearStartNotice();
    let voice = referenceVoice();
    if (!voice) {
      const selected = store.getState().selectedVoiceId;
      if (selected === '') return 'error';
      if (store.getState().downloads[selected]?.phase === 'error') {
        refuseStart(selected, START_AFTER_FAILED_DOWNLOAD, 'voiceError.sampleFailed');
        return 'error';
      }
      // The automatic start waits for the download; a person pressing start is told.
      const found = trigger === 'autostart' ? await samples.selectVoice(selected) : await sampleForStart(selected);
      if (found === 'downloading') {
        refuseStart(selected, START_WHILE_DOWNLOADING, 'voiceError.stillDownloading');
        return runState();
      }
      if (!found) {
        const failed = store.getState().downloads[selected]?.phase === 'error';
        if (failed) refuseStart(selected, START_AFTER_FAILED_DOWNLOAD, 'voiceError.sampleFailed');
        else log('error', NO_SAMPLE_START);
        return 'error';
      }
      voice = found;
    }
    const state = controller.getState();
    const trace = new Trace(
      'voice_changer_startup',
      state.engineStatus?.variant ?? 'unknown',
      'unknown',
      analytics,
      clock,
    );
    startupTrace = trace;
    startupRequest = { voiceId: voice.voiceId, requestedAt: clock.wall() };
    const virtualMicOutput = outputIsVirtualMic(state);
    analytics.trackEvent('voice_changer_started', {
      voice_id: voice.voiceId,
      trigger,
      output_is_virtual_mic: virtualMicOutput,
    });
    const finish = (outcome: TraceOutcome) => {
      trace.end(outcome);
      if (startupTrace === trace) startupTrace = undefined;
    };
    try {
      const reply = await state.start(
        voice.voiceId,
        { refWav: voice.refWav, effect: voice.effect ?? null },
        { trigger, virtualMicOutput },
      );
      const result = reply.status.state;
      if (!reply.ok || result === 'error') finish('failure');
      else if (result === 'running') finish('success');
      else if (result === 'idle') finish('cancelled');
      return result;
    } catch (error) {
      finish('failure');
      throw error;
    }
  }

  // The tray's toggle and the global shortcut report the outcome back to the tray.
  function toggleFromTray(): void {
    toggleVoiceChanger('tray')
      .catch(() => 'error')
      .then((state) => bridge.setTrayVoiceChangerStatus(state))
      .catch(ignore);
  }

  const shortcutActions: Record<ShortcutAction, () => void> = {
    voiceOn() {
      if (['idle', 'error'].includes(runState())) toggleFromTray();
    },
    voiceOff() {
      if (['running', 'starting'].includes(runState())) toggleFromTray();
    },
    cleanMic() {
      const target = cleanMicToggle(store.getState().selectedVoiceId, lastOtherThanCleanMic);
      if (target !== '') void onSelectVoice(target);
    },
    monitorOn: () => controller.getState().setMonitoringEnabled(true),
    monitorOff: () => controller.getState().setMonitoringEnabled(false),
    monitorToggle: () => controller.getState().toggleMonitoring(),
  };

  // Feedback prompt.
  let feedbackTimer: ReturnType<typeof setTimeout> | undefined;
  function closeFeedback(): void {
    clearTimeout(feedbackTimer);
    if (store.getState().feedback) store.setState({ feedback: null });
  }
  function raiseFeedback(prompt: Omit<FeedbackPrompt, 'answered'>): void {
    clearTimeout(feedbackTimer);
    store.setState({ feedback: { ...prompt, answered: false } });
    feedbackTimer = setTimeout(closeFeedback, FEEDBACK_OPEN_MS);
  }
  function answerFeedback(rating: Rating): void {
    const prompt = store.getState().feedback;
    if (!prompt || prompt.answered) return;
    feedbackRule.answer({ voiceId: prompt.voiceId, rating, runId: prompt.runId, qualityMode: prompt.qualityMode });
    clearTimeout(feedbackTimer);
    store.setState({ feedback: { ...prompt, answered: true } });
    feedbackTimer = setTimeout(closeFeedback, FEEDBACK_THANKS_MS);
  }

  // Run outcomes.
  let runStartedAt: number | null = null;
  let runId: string | null = null;
  let hadRun = false;

  function onRunStatus(next: EngineState, previous: EngineState): void {
    const changed = next.state !== previous.state;
    const failedStart = next.state === 'error' && startupRequest !== null && runStartedAt === null;
    if (!changed && !failedStart) return;
    const now = clock.wall();
    const selected = store.getState().selectedVoiceId;

    if (changed && next.state === 'starting') closeFeedback();
    if (changed && next.state === 'running') {
      const startupMs = startupTrace ? startupTrace.elapsedMs() : startupRequest ? now - startupRequest.requestedAt : 0;
      endStartupTrace('success');
      runStartedAt = now;
      runId = typeof next.runId === 'string' ? next.runId : null;
      analytics.trackEvent('voice_changer_activated', {
        voice_id: startupRequest?.voiceId || selected || 'unknown',
        startup_duration_ms: startupMs,
      });
      analytics.markFirstVoiceChange();
    }
    if ((changed && previous.state === 'starting' && next.state === 'error') || failedStart) {
      endStartupTrace('failure');
      const voiceId = startupRequest?.voiceId ?? 'unknown';
      startupRequest = null;
      analytics.trackEvent('voice_changer_start_failed', {
        voice_id: voiceId,
        error: next.message.slice(0, 100),
        error_code: startFailureCode(next.message),
      });
    }
    if (changed && previous.state === 'starting' && (next.state === 'idle' || next.state === 'stopping')) {
      endStartupTrace('cancelled');
      startupRequest = null;
    }
    if (changed && previous.state === 'running') {
      const started = runStartedAt;
      analytics.trackEvent('voice_changer_stopped', {
        voice_id: startupRequest?.voiceId || selected || 'unknown',
        duration_seconds: started === null ? 0 : Math.round((now - started) / 1000),
        reason: next.state === 'error' ? 'error' : 'user',
      });
      startupRequest = null;
      runStartedAt = null;
      if (
        next.state !== 'error' &&
        selected !== '' &&
        started !== null &&
        feedbackRule.shouldAsk(selected, now - started)
      ) {
        raiseFeedback({ voiceId: selected, runId, qualityMode: controller.getState().config.qualityMode });
      }
    }

    if (!changed) return;
    if (next.state === 'running') {
      hadRun = true;
      chimes.request('activated');
    } else if (hadRun && (next.state === 'idle' || next.state === 'error')) {
      chimes.request('deactivated');
    }
  }

  // Notices.
  let noticeStartedAt: number | null | undefined;
  let noticeTimer: ReturnType<typeof setTimeout> | undefined;
  let dismissedErrorAt: number | undefined;
  // A start the run control refused itself (the voice's sample is downloading or failed to), shown
  // where a failed start shows until the next start, a change of the run's state or of the
  // selection, or (still downloading) the end of that download.
  let startNotice: (ErrorNotice & { voiceId: string }) | null = null;

  function refuseStart(voiceId: string, message: string, textKey: TranslationKey): void {
    log('error', message);
    startNotice = { voiceId, message, textKey, updatedAt: clock.wall() };
    showErrorNotice();
  }

  function clearStartNotice(): void {
    if (!startNotice) return;
    startNotice = null;
    showErrorNotice();
  }

  function showErrorNotice(): void {
    const status = controller.getState().status;
    let errorNotice: ErrorNotice | null = null;
    if (startNotice) {
      const { message, textKey, updatedAt } = startNotice;
      errorNotice = { message, textKey, updatedAt };
    } else if (status.state === 'error' && status.updatedAt !== dismissedErrorAt) {
      errorNotice = { message: status.message, textKey: voiceErrorKey(status.message), updatedAt: status.updatedAt };
    }
    const shown = store.getState().errorNotice;
    if (shown?.updatedAt !== errorNotice?.updatedAt || shown?.message !== errorNotice?.message)
      store.setState({ errorNotice });
  }

  function updateNotices(status: EngineState): void {
    if (status.state !== 'running') {
      clearTimeout(noticeTimer);
      if (store.getState().defaultMicNotice) store.setState({ defaultMicNotice: false });
    } else if (status.defaultMicSwitched === true && status.startedAt !== noticeStartedAt) {
      noticeStartedAt = status.startedAt;
      store.setState({ defaultMicNotice: true });
      clearTimeout(noticeTimer);
      noticeTimer = setTimeout(() => store.setState({ defaultMicNotice: false }), DEFAULT_MIC_NOTICE_MS);
    }
    showErrorNotice();
  }

  // Voice prewarm: 300 ms after the runtime is ready with the voice changer idle.
  let prewarmKey = '';
  let prewarmTimer: ReturnType<typeof setTimeout> | undefined;
  function armVoicePrewarm(): void {
    const { runtimeInfo, status } = controller.getState();
    const ready = runtimeInfo?.ready === true;
    const selected = store.getState().selectedVoiceId;
    const key = JSON.stringify([ready, status.state, selected]);
    if (key === prewarmKey) return;
    prewarmKey = key;
    clearTimeout(prewarmTimer);
    const platform = runtimeInfo?.platformKey;
    const wanted =
      !onboardingCompleted(bridge) || (typeof platform === 'string' && VOICE_PREWARM_PLATFORMS.includes(platform));
    if (!ready || status.state !== 'idle' || !wanted) return;
    prewarmTimer = setTimeout(async () => {
      const prepared = selected === '' ? null : await samples.selectVoice(selected).catch(() => null);
      const refWav = prepared?.refWav ?? '';
      await (refWav === '' ? bridge.prewarmVoiceTransformation() : bridge.prewarmVoiceTransformation({ refWav })).catch(
        ignore,
      );
    }, VOICE_PREWARM_DELAY_MS);
  }

  // Automatic start: once per page, as soon as it can.
  function autoStart(): void {
    const { runtimeInfo } = controller.getState();
    if (
      page.autoStartChecked ||
      runtimeInfo?.ready !== true ||
      store.getState().selectedVoiceId === '' ||
      runState() !== 'idle'
    )
      return;
    page.autoStartChecked = true;
    bridge
      .getAppSettings()
      .then((settings) => (settings.autoStartVoiceChanger ? toggleVoiceChanger('autostart') : undefined))
      .catch(ignore);
  }

  // Tray.
  let sentTrayVoices = '';
  function syncTrayVoices(): void {
    const { selectedVoiceId, recentVoiceIds } = store.getState();
    const voices = trayVoices(recentVoiceIds, library(), voiceName);
    const text = JSON.stringify([selectedVoiceId, voices]);
    if (text === sentTrayVoices) return;
    sentTrayVoices = text;
    bridge.setTrayVoiceOptions({ selectedVoiceId: selectedVoiceId || null, voices }).catch(ignore);
  }
  function syncTrayAudio(): void {
    const { qualityMode, monitorEnabled } = controller.getState().config;
    bridge.setTrayAudioControls({ qualityMode, monitorEnabled }).catch(ignore);
  }

  const initialSelected = bridge.loadStoreSync(SELECTED_VOICE_KEY) ?? '';
  const store: StoreApi<RunControlState> = createStore<RunControlState>()(() => ({
    selectedVoiceId: initialSelected,
    recentVoiceIds: parseRecentVoiceIds(bridge.loadStoreSync(TRAY_RECENT_KEY)),
    downloads: {},
    feedback: null,
    defaultMicNotice: false,
    errorNotice: null,
    selectVoice: samples.selectVoice,
    onSelectVoice,
    cancelDownload: samples.cancel,
    toggleVoiceChanger,
    shortcutActions,
    answerFeedback,
    closeFeedback,
    dismissErrorNotice() {
      const notice = store.getState().errorNotice;
      if (!notice) return;
      if (startNotice) startNotice = null;
      else dismissedErrorAt = notice.updatedAt;
      store.setState({ errorNotice: null });
    },
  }));
  rememberSelection(initialSelected);

  const unsubscribers = [
    samples.dispose,
    chimes.dispose,
    store.subscribe((state, previous) => {
      if (state.selectedVoiceId !== previous.selectedVoiceId) {
        const voiceId = state.selectedVoiceId;
        clearStartNotice();
        rememberSelection(voiceId);
        if (selectedBySelection === voiceId) selectedBySelection = null;
        else followSelection(voiceId);
        armVoicePrewarm();
        autoStart();
      }
      if (state.selectedVoiceId !== previous.selectedVoiceId || state.recentVoiceIds !== previous.recentVoiceIds)
        syncTrayVoices();
    }),
    account.subscribe((state, previous) => {
      if (state.voiceLibrary === previous.voiceLibrary) return;
      selectFromLibrary(previous.voiceLibrary.length === 0);
      syncTrayVoices();
    }),
    controller.subscribe((state, previous) => {
      if (state.status !== previous.status) {
        onRunStatus(state.status, previous.status);
        if (state.status.state !== previous.status.state) startNotice = null;
        updateNotices(state.status);
      }
      if (
        state.config.qualityMode !== previous.config.qualityMode ||
        state.config.monitorEnabled !== previous.config.monitorEnabled
      ) {
        syncTrayAudio();
      }
      armVoicePrewarm();
      autoStart();
    }),
    bridge.subscribeToggleVoiceChanger(toggleFromTray),
    bridge.subscribeTrayVoiceSelected(({ voiceId }) => {
      if (typeof voiceId === 'string' && voiceId !== '') void onSelectVoice(voiceId);
    }),
    bridge.subscribeTrayQualitySelected(({ qualityMode }) =>
      controller.getState().updateConfig('qualityMode', qualityMode),
    ),
    bridge.subscribeTrayMonitoringToggled(() => controller.getState().toggleMonitoring()),
  ];

  // The stored selection, or the library's first voice, prepared once at start.
  selectFromLibrary(true);
  syncTrayVoices();
  syncTrayAudio();
  updateNotices(controller.getState().status);
  armVoicePrewarm();
  autoStart();

  return Object.assign(store, {
    dispose() {
      disposed = true;
      for (const unsubscribe of unsubscribers) unsubscribe();
      clearTimeout(prewarmTimer);
      clearTimeout(noticeTimer);
      clearTimeout(feedbackTimer);
    },
  });
}
