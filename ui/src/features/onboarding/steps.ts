// What every onboarding step works with: the services the main view hands onboarding, the
// header that shows where the step is, and the way on to the next step.
import type { ReactNode } from 'react';
import type { StoreApi } from 'zustand/vanilla';
import type { LevelDeps } from '../../components/level-meter/microphone-level';
import type { ElectronBridge } from '../../lib/bridge/types';
import type { Platform } from '../../lib/platform/platform';
import type { FailureReporter } from '../../lib/reporting/failure-reporter';
import type { VoiceEntry } from '../../services/api/library';
import type { RunControlState } from '../../services/run-control/run-control';
import type { VoiceChangerState } from '../../services/voice-changer/controller';
import type { UsageEvents, VirtualMicStatus } from '../../services/virtual-mic/setup';

export interface OnboardingServices {
  bridge: ElectronBridge;
  controller: StoreApi<VoiceChangerState>;
  runControl: StoreApi<RunControlState>;
  analytics: UsageEvents;
  reporter: FailureReporter;
  platform: Platform;
  levelDeps?: LevelDeps | undefined;
  onboardingVoices: readonly VoiceEntry[];
  voices: readonly VoiceEntry[];
  virtualMic: VirtualMicStatus | null;
  setVirtualMic(status: VirtualMicStatus): void;
  // What happens once per onboarding.
  once: { monitorChosen: boolean };
}

export interface StepProps {
  services: OnboardingServices;
  header: ReactNode;
  next(): void;
}
