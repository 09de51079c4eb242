// "Try again" of the start-up screens: probes the connection; online reloads the page (once),
// offline says the machine is still offline.
import { useCallback, useRef, useState } from 'react';
import type { Connectivity } from '../../../services/connectivity/connectivity';

export function reloadPage(): void {
  window.location.reload();
}

export function useRetryProbe(probeNow: () => Promise<Connectivity>, reload: () => void) {
  const [retrying, setRetrying] = useState(false);
  const [stillOffline, setStillOffline] = useState(false);
  const reloaded = useRef(false);

  const reloadOnce = useCallback(() => {
    if (reloaded.current) return;
    reloaded.current = true;
    reload();
  }, [reload]);

  const retry = useCallback(async () => {
    setRetrying(true);
    const result = await probeNow();
    setRetrying(false);
    if (result === 'online') reloadOnce();
    else setStillOffline(true);
  }, [probeNow, reloadOnce]);

  return { retrying, stillOffline, retry, reloadOnce };
}
