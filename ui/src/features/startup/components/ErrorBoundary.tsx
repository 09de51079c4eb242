// Catches a render error anywhere below it, reports it, and shows the start-up screen in its
// error state (or offline state when the machine is offline) with a retry.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { useTranslation } from '../../../lib/locale/provider';
import { captureRenderError } from '../../../lib/reporting/failure-reporter';
import { useConnectivity, type Connectivity } from '../../../services/connectivity/connectivity';
import { reloadPage, useRetryProbe } from '../hooks/use-retry-probe';
import { StartupScreen } from './StartupScreen';

export interface ErrorBoundaryProps {
  children: ReactNode;
  reload?: () => void;
  probe?: () => Promise<Connectivity>;
}

function RenderFailure({ reload = reloadPage, probe }: Omit<ErrorBoundaryProps, 'children'>) {
  const t = useTranslation();
  const { status, probeNow } = useConnectivity(probe);
  const { retrying, stillOffline, retry } = useRetryProbe(probeNow, reload);
  const offline = status === 'offline';
  const message = stillOffline ? t('startup.stillOffline') : offline ? undefined : t('startup.errorBody');
  return (
    <StartupScreen
      state={offline ? 'offline' : 'error'}
      message={message}
      onRetry={() => void retry()}
      retrying={retrying}
    />
  );
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo) {
    captureRenderError(error, info.componentStack);
    console.error('[ui] Uncaught render error:', error);
  }

  override render() {
    const { children, reload, probe } = this.props;
    if (!this.state.failed) return children;
    return <RenderFailure reload={reload} probe={probe} />;
  }
}
