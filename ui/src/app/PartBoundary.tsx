// One part of the window (a screen, the dock, the notices, the sidebar) behind its own error
// boundary: a render error there is reported and leaves a small notice with a retry in its place,
// while the rest of the window goes on working.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { useTranslation } from '../lib/locale/provider';
import { captureRenderError } from '../lib/reporting/failure-reporter';
import { WarningIcon } from './icons';

function PartFailed({ onRetry }: { onRetry(): void }) {
  const t = useTranslation();
  return (
    <div className="part-failed" role="alert">
      <span className="notice-icon">
        <WarningIcon />
      </span>
      <p className="notice-text notice-body">{t('app.partFailed')}</p>
      <button type="button" className="shell-button shell-button-small" onClick={onRetry}>
        {t('common.tryAgain')}
      </button>
    </div>
  );
}

export class PartBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo) {
    captureRenderError(error, info.componentStack);
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    return <PartFailed onRetry={() => this.setState({ failed: false })} />;
  }
}
