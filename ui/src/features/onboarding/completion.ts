// Completing onboarding: the analytics (once per page), the page shell's flag at once, then the
// stored settings and the setup that onboarding ended with. Failed writes are ignored.
import type { ElectronBridge } from '../../lib/bridge/types';
import { reportedByStoreWriter } from '../../lib/dropped-failures';
import type { UsageEvents } from '../../services/virtual-mic/setup';
import type { VoiceConfig } from '../../services/voice-changer/config';

export const SETUP_STATE_KEY = 'quavora-onboarding-setup-state';
export const SETUP_STATE_VERSION = 2;

export interface CompletionOnce {
  sent: boolean;
}

export const pageCompletion: CompletionOnce = { sent: false };

export interface SetupState {
  version: number;
  completedAt: string;
  inputDevice: string | null;
  outputDevice: string | null;
  monitorDevice: string | null;
}

const idOrNull = (id: string) => (id.trim() === '' ? null : id);

export function setupState(config: VoiceConfig, now: number): SetupState {
  return {
    version: SETUP_STATE_VERSION,
    completedAt: new Date(now).toISOString(),
    inputDevice: idOrNull(config.inputDevice),
    outputDevice: idOrNull(config.outputDevice),
    // The controller keeps a remembered monitor device while monitoring is off.
    monitorDevice: config.monitorEnabled ? idOrNull(config.monitorDevice) : null,
  };
}

export interface Completion {
  bridge: Pick<ElectronBridge, 'setAppSettings' | 'saveStore'>;
  analytics: UsageEvents;
  config: VoiceConfig;
  startedAt: number | null;
  onComplete(): void;
  completion: CompletionOnce;
  now?: () => number;
}

export function completeOnboarding({
  bridge,
  analytics,
  config,
  startedAt,
  onComplete,
  completion,
  now = Date.now,
}: Completion): void {
  const at = now();
  if (!completion.sent) {
    completion.sent = true;
    analytics.trackEvent('onboarding_completed', {
      duration_seconds: Math.max(0, Math.round((at - (startedAt ?? at)) / 1000)),
    });
    analytics.setUserProperties({ onboarding_completed: true });
  }
  onComplete();
  bridge.setAppSettings({ onboardingCompleted: true }).catch(reportedByStoreWriter);
  bridge.saveStore(SETUP_STATE_KEY, JSON.stringify(setupState(config, at))).catch(reportedByStoreWriter);
}
