// The frame of the first screens a new user passes, sign-in and onboarding: one full-window
// column with the progress header (back, "Step N of 5" with five dots, skip), the step's content, and
// a footer for the step's main action.
import type { ReactNode } from 'react';
import { useTranslation } from '../../lib/locale/provider';
import './first-run.css';

// Sign-in is step 1, the four onboarding steps are 2 to 5.
export const FIRST_RUN_STEPS = 5;

export interface ProgressHeaderProps {
  // The step shown in the progress label, or none.
  step?: number | undefined;
  onBack?: (() => void) | undefined;
  onSkip?: (() => void) | undefined;
}

export function ProgressHeader({ step, onBack, onSkip }: ProgressHeaderProps) {
  const t = useTranslation();
  return (
    <header className="first-run-header">
      <div className="first-run-header-side">
        {onBack && (
          <button type="button" className="first-run-text-button first-run-back" onClick={onBack}>
            <span className="first-run-back-arrow" aria-hidden="true" />
            {t('common.back')}
          </button>
        )}
      </div>
      {step !== undefined && (
        <div
          className="first-run-progress"
          role="progressbar"
          aria-valuemin={1}
          aria-valuemax={FIRST_RUN_STEPS}
          aria-valuenow={step}
        >
          <span className="first-run-progress-label">
            {t('customVoice.stepOf', { current: step, total: FIRST_RUN_STEPS })}
          </span>
          <span className="first-run-dots" aria-hidden="true">
            {Array.from({ length: FIRST_RUN_STEPS }, (_, index) => (
              <span
                key={index}
                className={`first-run-dot${index + 1 < step ? ' first-run-dot-done' : ''}${index + 1 === step ? ' first-run-dot-current' : ''}`}
              />
            ))}
          </span>
        </div>
      )}
      <div className="first-run-header-side first-run-header-end">
        {onSkip && (
          <button type="button" className="first-run-text-button" onClick={onSkip}>
            {t('common.skip')}
          </button>
        )}
      </div>
    </header>
  );
}

export function FirstRunScreen({
  header,
  children,
  footer,
}: {
  header?: ReactNode;
  children: ReactNode;
  footer?: ReactNode;
}) {
  return (
    <main className="first-run">
      {header}
      <div className="first-run-body">
        <div className="first-run-column">{children}</div>
      </div>
      {footer && (
        <footer className="first-run-footer">
          <div className="first-run-column">{footer}</div>
        </footer>
      )}
    </main>
  );
}

export function Spinner({ className = '' }: { className?: string }) {
  return <span className={`first-run-spinner ${className}`.trim()} aria-hidden="true" />;
}

// The step's main action: its label, with a spinner before it while `busy`.
export function PrimaryButton({
  label,
  busy = false,
  disabled = false,
  onClick,
  type = 'button',
}: {
  label: string;
  busy?: boolean;
  disabled?: boolean;
  onClick?: () => void;
  type?: 'button' | 'submit';
}) {
  return (
    <button type={type} className="first-run-primary" disabled={disabled} aria-busy={busy} onClick={onClick}>
      {busy && <Spinner />}
      <span>{label}</span>
    </button>
  );
}
