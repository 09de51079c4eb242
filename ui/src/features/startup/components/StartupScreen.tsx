// The start-up screen: the logo above a spinner while loading, or a card that says the machine
// is offline or that something went wrong, with an optional retry.
import { useState } from 'react';
import logoUrl from '../../../assets/logo.svg';
import { useTranslation } from '../../../lib/locale/provider';
import { WarningIcon, WifiOffIcon } from './icons';
import '../startup.css';

export type StartupState = 'loading' | 'offline' | 'error';

export interface StartupScreenProps {
  state: StartupState;
  message?: string | undefined;
  onRetry?: (() => void) | undefined;
  retrying?: boolean | undefined;
}

export const SPINNER_TURN_MS = 1_000;

// Every spinner turns in the phase of the wall clock, so that one replacing another (or the
// page document's launch spinner) shows no jump.
export function Spinner({ className = 'startup-spinner' }: { className?: string }) {
  const [delay] = useState(() => -(Date.now() % SPINNER_TURN_MS));
  return <span className={className} style={{ animationDelay: `${delay}ms` }} aria-hidden="true" />;
}

// The card's full-width action: a spinner in place of its label while busy.
export function BusyButton({ label, busy, onClick }: { label: string; busy: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      className="startup-button"
      onClick={onClick}
      disabled={busy}
      aria-busy={busy}
      aria-label={busy ? label : undefined}
    >
      {busy ? <Spinner className="startup-button-spinner" /> : label}
    </button>
  );
}

export function Logo() {
  return <img className="startup-logo" src={logoUrl} alt="Quavora" />;
}

export function StartupScreen({ state, message, onRetry, retrying = false }: StartupScreenProps) {
  const t = useTranslation();
  if (state === 'loading') {
    return (
      <div className="startup" role="status" aria-label={t('common.loading')}>
        <Logo />
        <Spinner />
      </div>
    );
  }
  const offline = state === 'offline';
  return (
    <div className="startup">
      <Logo />
      <section className="startup-card" role="alert">
        <span className="startup-card-icon">{offline ? <WifiOffIcon /> : <WarningIcon />}</span>
        <h1 className="startup-card-title">{offline ? t('startup.noInternet') : t('startup.somethingWrong')}</h1>
        <p className="startup-card-body">{message ?? (offline ? t('startup.offlineBody') : t('startup.errorBody'))}</p>
        {onRetry && <BusyButton label={t('common.tryAgain')} busy={retrying} onClick={onRetry} />}
      </section>
    </div>
  );
}
