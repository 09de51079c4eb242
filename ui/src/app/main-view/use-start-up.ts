// What the main view does as it starts: the signed-in user's log line, the onboarding flag from
// the settings (with its fallback), the virtual microphone's status, and the microphone
// permission, polled for the denied banner while the page is shown.
import { useCallback, useEffect, useRef, useState } from 'react';
import { SETTINGS_KEY } from '../../lib/bridge/bridge';
import { everyWhileVisible } from '../../lib/visible-interval';
import type { VirtualMicStatus } from '../../services/virtual-mic/setup';
import { fetchVirtualMicStatus } from '../../services/virtual-mic/setup';
import type { VoiceChangerController } from '../../services/voice-changer/controller';
import { useShellDeps } from '../shell-deps';

export const ONBOARDING_FALLBACK_MS = 750;
export const MIC_POLL_MS = 5_000;
const DENIED_STATES: readonly string[] = ['denied', 'restricted'];

// What happens once per page, whichever main view runs.
export interface StartUpPageOnce {
  userLine: string;
  micDeniedShown: boolean;
}

export const startUpPageOnce: StartUpPageOnce = { userLine: '', micDeniedShown: false };

// "Signed-in user: uid=… id=… email=…", the last two only when known.
export function signedInUserLine(uid: string, serverId: unknown, email: string | null): string {
  const parts = [`uid=${uid}`];
  if ((typeof serverId === 'string' && serverId !== '') || typeof serverId === 'number') parts.push(`id=${serverId}`);
  if (email) parts.push(`email=${email}`);
  return `Signed-in user: ${parts.join(' ')}`;
}

export function useSignedInUserLine(
  controller: VoiceChangerController | null,
  uid: string,
  email: string | null,
): void {
  const { accountStore } = useShellDeps();
  const [serverId, setServerId] = useState<unknown>(() => accountStore.getState().serverUser?.['id']);
  useEffect(() => accountStore.subscribe((state) => setServerId(state.serverUser?.['id'])), [accountStore]);
  useEffect(() => {
    if (!controller) return;
    const line = signedInUserLine(uid, serverId, email);
    if (line === startUpPageOnce.userLine) return;
    startUpPageOnce.userLine = line;
    controller.getState().appendLog('info', line);
  }, [controller, uid, serverId, email]);
}

// The `onboardingCompleted` of stored settings text: a boolean, or null when unknown.
export function storedOnboarding(text: string | null): boolean | null {
  try {
    const value = (JSON.parse(text ?? '') as { onboardingCompleted?: unknown } | null)?.onboardingCompleted;
    return typeof value === 'boolean' ? value : null;
  } catch {
    return null;
  }
}

export interface OnboardingState {
  // Null while unknown.
  completed: boolean | null;
  // When the settings first said onboarding was not completed (milliseconds since the epoch).
  startedAt: number | null;
  // Onboarding has completed: the flag moves to true.
  complete(): void;
}

// The onboarding flag: the store mirror's settings first, then the settings read at start, false
// when still unknown 750 ms after mounting. It only moves from unknown, and from false to true.
export function useOnboarding(): OnboardingState {
  const { bridge, analytics } = useShellDeps();
  const [completed, setCompleted] = useState<boolean | null>(() =>
    storedOnboarding(bridge.loadStoreSync(SETTINGS_KEY)),
  );
  const [startedAt, setStartedAt] = useState<number | null>(null);

  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => setCompleted((current) => current ?? false), ONBOARDING_FALLBACK_MS);
    bridge.getAppSettings().then(
      (settings) => {
        if (!live) return;
        const read = settings.onboardingCompleted === true;
        analytics.setUserProperties({ onboarding_completed: read });
        if (!read) setStartedAt((current) => current ?? Date.now());
        setCompleted((current) => current === true || read);
      },
      () => undefined,
    );
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [bridge, analytics]);

  const complete = useCallback(() => setCompleted(true), []);
  return { completed, startedAt, complete };
}

// The virtual microphone's status, fetched once; null until it is known.
export function useVirtualMicStatus(): () => VirtualMicStatus | null {
  const { bridge, analytics, reporter } = useShellDeps();
  const status = useRef<VirtualMicStatus | null>(null);
  useEffect(() => {
    let live = true;
    fetchVirtualMicStatus({ bridge, analytics, reporter }).then(
      (read) => {
        if (!live) return;
        status.current = read;
        analytics.setUserProperties({ virtual_mic_installed: read.installed });
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [bridge, analytics, reporter]);
  return useCallback(() => status.current, []);
}

// Whether the microphone permission is denied, asked at once and every 5 s while the page is
// shown (the banner is all it serves).
export function useMicrophoneDenied(): boolean {
  const { bridge, analytics } = useShellDeps();
  const [denied, setDenied] = useState(false);
  useEffect(() => {
    let live = true;
    const check = () =>
      bridge.getMicrophoneAccessStatus().then(
        (status) => {
          if (!live) return;
          const isDenied = DENIED_STATES.includes(status);
          setDenied(isDenied);
          if (isDenied && !startUpPageOnce.micDeniedShown) {
            startUpPageOnce.micDeniedShown = true;
            analytics.trackEvent('mic_access_denied_shown');
          }
        },
        () => undefined,
      );
    void check();
    const stop = everyWhileVisible(() => void check(), MIC_POLL_MS);
    return () => {
      live = false;
      stop();
    };
  }, [bridge, analytics]);
  return denied;
}
