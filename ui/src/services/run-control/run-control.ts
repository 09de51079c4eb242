// Voice selection and run control for the main view, on top of the voice-changer controller:
// the selected voice (persisted, with the recent list the tray offers), sample preparation, the
// one start/stop toggle of dock, tray, shortcuts, onboarding and the automatic start, the tray's
// voice list and audio controls, the voice prewarm, and what a run's status changes set off:
// traces, analytics, chimes, the feedback prompt and the notices above the dock.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { ElectronBridge } from '../../lib/bridge/types';
import type { FailureReporter } from '../../lib/reporting/failure-reporter';
import type { AccountStore } from '../api/account-store';
import { cleanMicToggle, type VoiceEntry } from '../api/library';
import type { Analytics } from '../analytics/client';
import type { VirtualMicNames } from '../devices/own-devices';
import type { ReferenceOverride } from '../dev-overrides/overrides';
import type { VoiceChangerController } from '../voice-changer/controller';
import { createAutoStart, type RunPageOnce } from './auto-start';
import { createChimePlayer, playSound, type PlaySound } from './chimes';
import { createFeedbackRule } from './feedback';
import { createFeedbackPrompt } from './feedback-prompt';
import { createNotices } from './notices';
import { createVoicePrewarm } from './prewarm';
import { createRunOutcomes, type Startup } from './run-outcomes';
import { createSelection, parseRecentVoiceIds, SELECTED_VOICE_KEY, TRAY_RECENT_KEY } from './selection';
import type { RunControlState, ShortcutAction } from './state';
import { createToggle } from './toggle';
import { systemClock, type Clock } from './trace';
import { createTraySync } from './tray';
import { createSamplePreparer, type LogLevel } from './voice-samples';

export type { ErrorNotice, FeedbackPrompt, RunControlState, ShortcutAction, Trigger } from './state';
export type { RunPageOnce } from './auto-start';
export { DEFAULT_MIC_NOTICE_MS } from './notices';
export { FEEDBACK_OPEN_MS, FEEDBACK_THANKS_MS } from './feedback-prompt';
export { VOICE_PREWARM_DELAY_MS, VOICE_PREWARM_PLATFORMS } from './prewarm';
export {
  NO_SAMPLE_SELECTED,
  parseRecentVoiceIds,
  SELECTED_VOICE_KEY,
  TRAY_RECENT_KEY,
  TRAY_VOICE_COUNT,
} from './selection';
export { DEV_OVERRIDE_VOICE, NO_SAMPLE_START, START_AFTER_FAILED_DOWNLOAD, START_WHILE_DOWNLOADING } from './toggle';
export { trayVoices } from './tray';

export type RunControl = StoreApi<RunControlState> & { dispose(): void };

export interface SignedInUser {
  uid: string;
  email: string | null;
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

export function createRunControl(options: RunControlOptions): RunControl {
  const { bridge, controller, account, analytics, reporter } = options;
  const clock = options.clock ?? systemClock;
  const log = (level: LogLevel, message: string) => controller.getState().appendLog(level, message);
  const library = () => account.getState().voiceLibrary;
  const selected = () => store.getState().selectedVoiceId;

  const runState = () => controller.getState().status.state;
  const shortcutActions: Record<ShortcutAction, () => void> = {
    voiceOn() {
      if (['idle', 'error'].includes(runState())) toggle.toggleFromTray();
    },
    voiceOff() {
      if (['running', 'starting'].includes(runState())) toggle.toggleFromTray();
    },
    cleanMic() {
      const target = cleanMicToggle(selected(), selection.lastOtherThanCleanMic());
      if (target !== '') void selection.onSelectVoice(target);
    },
    monitorOn: () => controller.getState().setMonitoringEnabled(true),
    monitorOff: () => controller.getState().setMonitoringEnabled(false),
    monitorToggle: () => controller.getState().toggleMonitoring(),
  };

  // The operations call the parts made below, once the store is there.
  const store: StoreApi<RunControlState> = createStore<RunControlState>()(() => ({
    selectedVoiceId: bridge.loadStoreSync(SELECTED_VOICE_KEY) ?? '',
    recentVoiceIds: parseRecentVoiceIds(bridge.loadStoreSync(TRAY_RECENT_KEY)),
    downloads: {},
    feedback: null,
    defaultMicNotice: false,
    errorNotice: null,
    selectVoice: (voiceId) => samples.selectVoice(voiceId),
    onSelectVoice: (voiceId) => selection.onSelectVoice(voiceId),
    cancelDownload: (voiceId) => samples.cancel(voiceId),
    toggleVoiceChanger: (trigger) => toggle.toggle(trigger),
    shortcutActions,
    answerFeedback: (rating) => feedback.answer(rating),
    closeFeedback: () => feedback.close(),
    dismissErrorNotice: () => notices.dismiss(),
  }));

  const notices = createNotices({ store, status: () => controller.getState().status, log, now: () => clock.wall() });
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
      notices.downloadChanged(voiceId, state);
    },
  });
  const prepare = samples.selectVoice;
  const selection = createSelection({ store, bridge, account, controller, analytics, prepare, log });
  const startup: Startup = { trace: undefined, request: null };
  const toggle = createToggle({
    store,
    bridge,
    controller,
    analytics,
    clock,
    prepare,
    notices,
    startup,
    referenceOverride: options.referenceOverride ?? (() => null),
    user: options.user,
    virtualMicStatus: options.virtualMicStatus ?? (() => null),
    log,
  });
  const feedbackRule = createFeedbackRule(bridge, clock.wall);
  const feedback = createFeedbackPrompt(store, feedbackRule);
  const chimes = createChimePlayer(
    async () => (await bridge.getAppSettings()).soundEffects === true,
    options.playSound ?? playSound,
  );
  const onRunStatus = createRunOutcomes({
    startup,
    analytics,
    clock,
    selected,
    qualityMode: () => controller.getState().config.qualityMode,
    feedbackRule,
    feedback,
    chimes,
  });
  const prewarm = createVoicePrewarm({ bridge, controller, selected, prepare });
  const autoStart = createAutoStart({
    bridge,
    controller,
    page: options.page ?? runPageOnce,
    selected,
    start: () => toggle.toggle('autostart'),
  });
  const tray = createTraySync({
    bridge,
    controller,
    library,
    voiceName: options.voiceName ?? ((voice: VoiceEntry) => voice.name ?? voice.id),
  });
  const syncTrayVoices = () => tray.voices(store.getState().selectedVoiceId, store.getState().recentVoiceIds);

  const unsubscribers = [
    samples.dispose,
    chimes.dispose,
    store.subscribe((state, previous) => {
      if (state.selectedVoiceId !== previous.selectedVoiceId) {
        notices.clearStartNotice();
        selection.changed(state.selectedVoiceId);
        prewarm.arm();
        autoStart();
      }
      if (state.selectedVoiceId !== previous.selectedVoiceId || state.recentVoiceIds !== previous.recentVoiceIds)
        tray.voices(state.selectedVoiceId, state.recentVoiceIds);
    }),
    account.subscribe((state, previous) => {
      if (state.voiceLibrary === previous.voiceLibrary) return;
      selection.selectFromLibrary(previous.voiceLibrary.length === 0);
      syncTrayVoices();
    }),
    controller.subscribe((state, previous) => {
      if (state.status !== previous.status) {
        onRunStatus(state.status, previous.status);
        notices.statusChanged(state.status, previous.status);
      }
      if (
        state.config.qualityMode !== previous.config.qualityMode ||
        state.config.monitorEnabled !== previous.config.monitorEnabled
      ) {
        tray.audio();
      }
      prewarm.arm();
      autoStart();
    }),
    bridge.subscribeToggleVoiceChanger(toggle.toggleFromTray),
    bridge.subscribeTrayVoiceSelected(({ voiceId }) => void selection.onSelectVoice(voiceId)),
    bridge.subscribeTrayQualitySelected(({ qualityMode }) =>
      controller.getState().updateConfig('qualityMode', qualityMode),
    ),
    bridge.subscribeTrayMonitoringToggled(() => controller.getState().toggleMonitoring()),
  ];

  // The stored selection, or the library's first voice, prepared once at start.
  selection.selectFromLibrary(true);
  syncTrayVoices();
  tray.audio();
  notices.statusChanged(controller.getState().status, null);
  prewarm.arm();
  autoStart();

  return Object.assign(store, {
    dispose() {
      selection.dispose();
      for (const unsubscribe of unsubscribers) unsubscribe();
      prewarm.dispose();
      notices.dispose();
      feedback.dispose();
    },
  });
}
