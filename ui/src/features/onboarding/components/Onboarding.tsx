// Onboarding, the four steps after sign-in: microphone, connecting other apps (the virtual
// microphone and the voice changer's output), a first voice test, and the summary. The page
// shell mounts it while the onboarding flag is false and hands it the main view's services;
// completing it calls `onComplete`, which lets the shell show the application.
import { useEffect, useMemo, useState } from 'react';
import type { StoreApi } from 'zustand/vanilla';
import { ProgressHeader } from '../../../components/first-run/FirstRun';
import type { LevelDeps } from '../../../components/level-meter/microphone-level';
import type { ElectronBridge } from '../../../lib/bridge/types';
import { currentPlatform, type Platform } from '../../../lib/platform/platform';
import { failureReporter, type FailureReporter } from '../../../lib/reporting/failure-reporter';
import { isEffectOnlyVoice, type VoiceEntry } from '../../../services/api/library';
import type { RunControlState } from '../../../services/run-control/run-control';
import type { VoiceChangerState } from '../../../services/voice-changer/controller';
import type { UsageEvents, VirtualMicStatus } from '../../../services/virtual-mic/setup';
import { completeOnboarding, pageCompletion, type CompletionOnce } from '../completion';
import { useBackgroundPreparation, type IdleScheduler } from '../hooks/use-background-preparation';
import { useMicrophonePermission } from '../hooks/use-microphone-permission';
import type { OnboardingServices, StepProps } from '../steps';
import { ConnectAppsStep } from './ConnectAppsStep';
import { ACTIVE_STATES } from './controls';
import { MicrophoneStep } from './MicrophoneStep';
import { ReadyStep } from './ReadyStep';
import { VoiceTestStep } from './VoiceTestStep';
import '../onboarding.css';

export const ONBOARDING_STEPS = ['microphone', 'connect-apps', 'voice-test', 'ready'] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];
export const ONBOARDING_VOICE_COUNT = 3;

export interface OnboardingProps {
  controller: StoreApi<VoiceChangerState>;
  runControl: StoreApi<RunControlState>;
  // The voice library.
  voices: readonly VoiceEntry[];
  analytics: UsageEvents;
  // When the page shell noted that onboarding started (milliseconds since the epoch).
  startedAt: number | null;
  // Switches the page shell's onboarding flag on.
  onComplete(): void;
  bridge?: ElectronBridge;
  reporter?: FailureReporter;
  platform?: Platform;
  levelDeps?: LevelDeps;
  scheduler?: IdleScheduler;
  completion?: CompletionOnce;
}

// The first three library voices that are not only an effect.
export function onboardingVoices(voices: readonly VoiceEntry[]): VoiceEntry[] {
  return voices.filter((voice) => !isEffectOnlyVoice(voice)).slice(0, ONBOARDING_VOICE_COUNT);
}

export function Onboarding(props: OnboardingProps) {
  const [stable] = useState(() => ({
    bridge: props.bridge ?? (window.electron as ElectronBridge),
    reporter: props.reporter ?? failureReporter,
    platform: props.platform ?? currentPlatform(),
    completion: props.completion ?? pageCompletion,
  }));
  const { bridge, completion } = stable;
  const { controller, runControl, analytics } = props;
  const [index, setIndex] = useState(0);
  const [virtualMic, setVirtualMic] = useState<VirtualMicStatus | null>(null);
  const [once] = useState(() => ({ monitorChosen: false }));
  const microphone = useMicrophonePermission(bridge);
  const chosenVoices = useMemo(() => onboardingVoices(props.voices), [props.voices]);
  const step = ONBOARDING_STEPS[index]!;

  useBackgroundPreparation(chosenVoices, {
    prepare: runControl.getState().selectVoice,
    ...(props.scheduler ? { scheduler: props.scheduler } : {}),
  });

  useEffect(() => analytics.trackEvent('onboarding_started'), [analytics]);
  useEffect(
    () => analytics.trackEvent('onboarding_step_viewed', { step, step_index: index }),
    [analytics, step, index],
  );

  const complete = () =>
    completeOnboarding({
      bridge,
      analytics,
      config: controller.getState().config,
      startedAt: props.startedAt,
      onComplete: props.onComplete,
      completion,
    });
  const next = () => (index + 1 < ONBOARDING_STEPS.length ? setIndex(index + 1) : complete());

  async function skip(): Promise<void> {
    analytics.trackEvent('onboarding_step_skipped', { step });
    if (step === 'connect-apps' && !virtualMic?.installed) analytics.trackEvent('virtual_mic_skipped');
    if (step === 'voice-test' && ACTIVE_STATES.includes(controller.getState().status.state)) {
      // The controller reports a stop that fails; skipping goes on either way.
      await runControl
        .getState()
        .toggleVoiceChanger('ui')
        .catch(() => undefined);
    }
    next();
  }

  const services: OnboardingServices = {
    ...stable,
    controller,
    runControl,
    analytics,
    levelDeps: props.levelDeps,
    onboardingVoices: chosenVoices,
    voices: props.voices,
    virtualMic,
    setVirtualMic,
    once,
  };
  const header = (
    <ProgressHeader
      step={index + 2}
      onBack={index > 0 ? () => setIndex(index - 1) : undefined}
      onSkip={step === 'ready' ? undefined : () => void skip()}
    />
  );
  const stepProps: StepProps = { services, header, next };

  switch (step) {
    case 'microphone':
      return <MicrophoneStep {...stepProps} permission={microphone.permission} requestAccess={microphone.request} />;
    case 'connect-apps':
      return <ConnectAppsStep {...stepProps} />;
    case 'voice-test':
      return <VoiceTestStep {...stepProps} />;
    case 'ready':
      return <ReadyStep {...stepProps} />;
  }
}
