// The engine preparation's two signs: a thin progress bar across the top of the window while the
// engine package downloads, verifies or installs (the banner), and, when its preparation failed,
// one notice with the reason and a retry, which the notices' strip above the dock shows so that
// it covers nothing of the screen (the voice library's tabs and search among it).
import { createContext, useContext, useState } from 'react';
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import type { EngineRuntimeStatus } from '../../lib/bridge/replies';
import { useI18n } from '../../lib/locale/provider';
import type { EnginePreparation, EngineStatusView } from '../../services/run-control/engine-preparation';
import {
  engineFailureText,
  engineStatusWorthShowing,
  progressPercent,
} from '../../services/voice-changer/engine-preparation';
import { CloseIcon, WarningIcon } from '../icons';
import { useShellDeps } from '../shell-deps';

// The engine status view of the page shell, once the account has restored its state.
export const EngineViewContext = createContext<EnginePreparation | null>(null);

const EMPTY_ENGINE_VIEW = createStore<EngineStatusView>()(() => ({ status: null }));

// The newest engine package status of a view (null before there is one, and without a view).
export function useEngineStatus(engine: EnginePreparation | null) {
  return useStore(engine ?? EMPTY_ENGINE_VIEW, (view) => view.status);
}

// Whether the page shell's engine is being prepared or its preparation failed: the banner or the
// failure's notice then stands for a start that failed on it too.
export function useEngineUnavailable(): boolean {
  return engineStatusWorthShowing(useEngineStatus(useContext(EngineViewContext)));
}

// Identifies one failure: a newer status or another message brings a dismissed notice back.
const failureKey = (status: EngineRuntimeStatus) => JSON.stringify([status.updatedAt ?? null, status.message ?? null]);

export function EngineBanner({ engine }: { engine: EnginePreparation }) {
  const { t } = useI18n();
  const status = useEngineStatus(engine);
  if (!status || !engineStatusWorthShowing(status) || status.phase === 'error') return null;
  const percent = progressPercent(status.progress);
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

// The failure's notice, until it is closed (a newer failure brings it back) or a retry moves on.
export function EngineFailureNotice() {
  const { t, locale } = useI18n();
  const { bridge, analytics } = useShellDeps();
  const engine = useContext(EngineViewContext);
  const status = useEngineStatus(engine);
  const [dismissed, setDismissed] = useState<string | null>(null);
  const [retrying, setRetrying] = useState(false);

  if (!engine || !status || status.phase !== 'error' || !engineStatusWorthShowing(status)) return null;
  if (dismissed === failureKey(status)) return null;

  const retry = () => {
    if (retrying) return;
    analytics.trackEvent('engine_retry_started', {
      variant: status.variant ?? 'unknown',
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
      {status.retryable === true && (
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
