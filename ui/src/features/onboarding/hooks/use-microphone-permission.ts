// The microphone permission, read at once and every 1.5 s while onboarding shows, and the
// request that asks the system for it.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ElectronBridge } from '../../../lib/bridge/types';

export const PERMISSION_POLL_MS = 1_500;

// "unknown" until the first answer; then the backend's word ("granted", "denied", "restricted",
// "not-determined").
export type MicrophonePermission = string;

export function useMicrophonePermission(
  bridge: Pick<ElectronBridge, 'getMicrophoneAccessStatus' | 'requestMicrophoneAccess'>,
): { permission: MicrophonePermission; request(): Promise<boolean> } {
  const [permission, setPermission] = useState<MicrophonePermission>('unknown');
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    // A status that cannot be read keeps the last one; the next poll asks again.
    const read = () =>
      void bridge.getMicrophoneAccessStatus().then(
        (status) => mounted.current && typeof status === 'string' && setPermission(status),
        () => undefined,
      );
    read();
    const timer = setInterval(read, PERMISSION_POLL_MS);
    return () => {
      mounted.current = false;
      clearInterval(timer);
    };
  }, [bridge]);

  const request = useCallback(async () => {
    const { granted } = await bridge.requestMicrophoneAccess();
    if (mounted.current) setPermission(granted ? 'granted' : 'denied');
    return granted;
  }, [bridge]);

  return { permission, request };
}
