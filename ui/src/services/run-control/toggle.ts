// The one start/stop toggle of dock, tray, shortcuts, onboarding and the automatic start. A start
// takes a developer's reference sample, else the selected voice's, and is refused with a notice
// while that voice's sample downloads or after its download failed; the tray's toggle reports
// the outcome back to the tray.
import type { StoreApi } from 'zustand/vanilla';
import type { ElectronBridge } from '../../lib/bridge/types';
import type { Analytics } from '../analytics/client';
import { isDeveloper } from '../dev-overrides/developers';
import type { ReferenceOverride } from '../dev-overrides/overrides';
import { isVirtualOutput, type VirtualMicNames } from '../devices/own-devices';
import type { VoiceChangerController } from '../voice-changer/controller';
import { ACTIVE_STATES, type ResolvedVoice, type VoiceChangerState } from '../voice-changer/state';
import type { Notices } from './notices';
import { endStartupTrace, type Startup } from './run-outcomes';
import type { Log, RunControlState, Trigger } from './state';
import { Trace, type Clock, type TraceOutcome } from './trace';
import { isDownloading } from './voice-samples';

export const DEV_OVERRIDE_VOICE = 'dev-override';
export const NO_SAMPLE_START = 'Cannot start: this voice has no sample. The voice changer needs the reference WAV.';
export const START_WHILE_DOWNLOADING = 'Cannot start yet: the voice sample is still downloading.';
export const START_AFTER_FAILED_DOWNLOAD = 'Cannot start: the voice sample could not be downloaded.';

export interface Toggle {
  // Starts or stops; answers the resulting state name.
  toggle(trigger?: Trigger): Promise<string>;
  // The tray's toggle and the global shortcut's.
  toggleFromTray(): void;
}

export interface ToggleOptions {
  store: StoreApi<Pick<RunControlState, 'selectedVoiceId' | 'downloads'>>;
  bridge: Pick<ElectronBridge, 'setTrayVoiceChangerStatus'>;
  controller: VoiceChangerController;
  analytics: Pick<Analytics, 'trackEvent' | 'recordPerformance'>;
  clock: Clock;
  prepare(voiceId: string): Promise<ResolvedVoice | null>;
  notices: Pick<Notices, 'refuseStart' | 'clearStartNotice'>;
  startup: Startup;
  // The developer panel's reference sample, when it applies.
  referenceOverride(): ReferenceOverride | null;
  user(): { email: string | null } | null;
  virtualMicStatus(): VirtualMicNames | null;
  log: Log;
}

export function createToggle(options: ToggleOptions): Toggle {
  const { store, controller, analytics, clock, prepare, notices, startup, log } = options;
  const runState = () => controller.getState().status.state;

  function referenceVoice(): ResolvedVoice | null {
    const override = options.referenceOverride();
    if (!override || override.refWav.trim() === '' || !isDeveloper(options.user()?.email)) return null;
    return { voiceId: DEV_OVERRIDE_VOICE, refWav: override.refWav, effect: null };
  }

  function outputIsVirtualMic(state: VoiceChangerState): boolean {
    const { outputDevice } = state.config;
    const name = state.audioDevices.find((device) => device.id === outputDevice)?.name ?? outputDevice;
    return isVirtualOutput(name, options.virtualMicStatus());
  }

  // The voice's sample for a start, or "downloading" as soon as a download of it runs (an
  // earlier one, or one this preparation began): a start never waits for a download unseen.
  async function sampleForStart(voiceId: string): Promise<ResolvedVoice | null | 'downloading'> {
    if (isDownloading(store.getState().downloads[voiceId])) return 'downloading';
    let stop: () => void = () => undefined;
    const downloading = new Promise<'downloading'>((resolve) => {
      stop = store.subscribe((state) => isDownloading(state.downloads[voiceId]) && resolve('downloading'));
    });
    try {
      return await Promise.race([prepare(voiceId), downloading]);
    } finally {
      stop();
    }
  }

  // The selected voice's sample, or the state a refused start answers.
  async function selectedVoice(trigger: Trigger): Promise<ResolvedVoice | string> {
    const selected = store.getState().selectedVoiceId;
    if (selected === '') return 'error';
    const failedDownload = () => store.getState().downloads[selected]?.phase === 'error';
    if (failedDownload()) {
      notices.refuseStart(selected, START_AFTER_FAILED_DOWNLOAD, 'voiceError.sampleFailed');
      return 'error';
    }
    // The automatic start waits for the download; a person pressing start is told.
    const found = trigger === 'autostart' ? await prepare(selected) : await sampleForStart(selected);
    if (found === 'downloading') {
      notices.refuseStart(selected, START_WHILE_DOWNLOADING, 'voiceError.stillDownloading');
      return runState();
    }
    if (found) return found;
    if (failedDownload()) notices.refuseStart(selected, START_AFTER_FAILED_DOWNLOAD, 'voiceError.sampleFailed');
    else log('error', NO_SAMPLE_START);
    return 'error';
  }

  async function start(voice: ResolvedVoice, trigger: Trigger): Promise<string> {
    const state = controller.getState();
    const trace = new Trace(
      'voice_changer_startup',
      state.engineStatus?.variant ?? 'unknown',
      'unknown',
      analytics,
      clock,
    );
    startup.trace = trace;
    startup.request = { voiceId: voice.voiceId, requestedAt: clock.wall() };
    const virtualMicOutput = outputIsVirtualMic(state);
    analytics.trackEvent('voice_changer_started', {
      voice_id: voice.voiceId,
      trigger,
      output_is_virtual_mic: virtualMicOutput,
    });
    const finish = (outcome: TraceOutcome) => {
      trace.end(outcome);
      if (startup.trace === trace) startup.trace = undefined;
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

  async function toggle(trigger: Trigger = 'ui'): Promise<string> {
    endStartupTrace(startup, 'cancelled');
    if (ACTIVE_STATES.includes(runState())) return (await controller.getState().stop()).status.state;
    notices.clearStartNotice();
    const voice = referenceVoice() ?? (await selectedVoice(trigger));
    return typeof voice === 'string' ? voice : start(voice, trigger);
  }

  return {
    toggle,
    toggleFromTray() {
      // The toggle reports its own failure; the tray is told the outcome, and a tray that cannot be
      // told belongs to a backend that is gone.
      toggle('tray')
        .catch(() => 'error')
        .then((state) => options.bridge.setTrayVoiceChangerStatus(state))
        .catch(() => undefined);
    },
  };
}
