// The engine preparation banner: a thin progress bar across the top of the window while the
// engine package downloads, verifies or installs, and an alert when its preparation failed.
import { useState } from 'react';
import { useStore } from 'zustand';
import { useI18n } from '../../lib/locale/provider';
import type { EnginePreparation } from '../../services/run-control/engine-preparation';
import {
  engineFailureText,
  engineStatusWorthShowing,
  progressPercent,
} from '../../services/voice-changer/engine-preparation';
import { CloseIcon, WarningIcon } from '../icons';
import { useShellDeps } from '../shell-deps';

// Identifies one failure: a newer status or another message brings a dismissed alert back.
const failureKey = (status: Record<string, unknown>) =>
  JSON.stringify([status['updatedAt'] ?? null, status['message'] ?? null]);

export function EngineBanner({ engine }: { engine: EnginePreparation }) {
  const { t, locale } = useI18n();
  const { bridge, analytics } = useShellDeps();
  const status = useStore(engine, (view) => view.status);
  const [dismissed, setDismissed] = useState<string | null>(null);
  const [retrying, setRetrying] = useState(false);

  if (!status || !engineStatusWorthShowing(status)) return null;

  if (status.phase !== 'error') {
    const percent = progressPercent(status['progress']);
    return (
      <div
        className={`engine-progress${percent === null ? ' engine-progress-indeterminate' : ''}`}
        role="progressbar"
        aria-label={t('engine.preparationAria')}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent ?? undefined}
      >
        <span className="engine-progress-fill" style={percent === null ? undefined : { inlineSize: `${percent}%` }} />
      </div>
    );
  }

  if (dismissed === failureKey(status)) return null;

  const retry = () => {
    if (retrying) return;
    const variant = status['variant'];
    analytics.trackEvent('engine_retry_started', {
      variant: typeof variant === 'string' ? variant : 'unknown',
      stage: status.phase,
    });
    setRetrying(true);
    bridge
      .retryQuavoraEngineInstall()
      .then(engine.accept, (error: unknown) => console.warn('[engine]', error))
      .finally(() => setRetrying(false));
  };

  return (
    <div className="notice notice-error" role="alert">
      <span className="notice-icon">
        <WarningIcon />
      </span>
      <p className="notice-text notice-body">{engineFailureText(status, t, locale)}</p>
      {status['retryable'] === true && (
        <button
          type="button"
          className="shell-button shell-button-small"
          onClick={() => !retrying && retry()}
          aria-busy={retrying}
          aria-disabled={retrying}
        >
          {retrying && <span className="shell-spinner" aria-hidden="true" />}
          {t('common.tryAgain')}
        </button>
      )}
      <button
        type="button"
        className="shell-icon-button"
        aria-label={t('common.close')}
        onClick={() => setDismissed(failureKey(status))}
      >
        <CloseIcon size={16} />
      </button>
    </div>
  );
}
