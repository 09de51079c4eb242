// Shown while the account is still loading: the loading screen for at least 1.5 s, then, while
// the machine is offline, the offline card. Coming back online reloads the page.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from '../../../lib/locale/provider';
import { useConnectivity, type Connectivity } from '../../../services/connectivity/connectivity';
import { reloadPage, useRetryProbe } from '../hooks/use-retry-probe';
import { StartupScreen } from './StartupScreen';

export const MIN_LOADING_MS = 1_500;

export interface OfflineStartupGateProps {
  reload?: () => void;
  probe?: () => Promise<Connectivity>;
}

export function OfflineStartupGate({ reload = reloadPage, probe }: OfflineStartupGateProps) {
  const t = useTranslation();
  const { status, probeNow } = useConnectivity(probe);
  const { retrying, stillOffline, retry, reloadOnce } = useRetryProbe(probeNow, reload);
  const [waited, setWaited] = useState(false);
  const previous = useRef(status);

  useEffect(() => {
    const timer = setTimeout(() => setWaited(true), MIN_LOADING_MS);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    if (previous.current === 'offline' && status === 'online') reloadOnce();
    previous.current = status;
  }, [status, reloadOnce]);

  if (!waited || status !== 'offline') return <StartupScreen state="loading" />;
  return (
    <StartupScreen
      state="offline"
      message={stillOffline ? t('startup.stillOffline') : undefined}
      onRetry={() => void retry()}
      retrying={retrying}
    />
  );
}
