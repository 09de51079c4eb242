// The welcome view of a first run: getting started signs up, the other button signs in.
import logoUrl from '../../../assets/logo.svg';
import { FirstRunScreen, PrimaryButton } from '../../../components/first-run/FirstRun';
import { useTranslation } from '../../../lib/locale/provider';
import type { EmailMode } from '../../../services/identity/account';

export function WelcomeView({ onOpen }: { onOpen(mode: EmailMode): void }) {
  const t = useTranslation();
  return (
    <FirstRunScreen
      footer={
        <>
          <PrimaryButton label={t('onboarding.getStarted')} onClick={() => onOpen('sign-up')} />
          <button type="button" className="first-run-text-button" onClick={() => onOpen('sign-in')}>
            {t('auth.alreadyHaveAccount')}
          </button>
        </>
      }
    >
      <div className="sign-in-welcome">
        <img className="sign-in-logo sign-in-logo-large" src={logoUrl} alt="Quavora" />
        <h1>{t('onboarding.realtimeTitle')}</h1>
        <p className="first-run-lead">{t('onboarding.realtimeSubtitle')}</p>
      </div>
    </FirstRunScreen>
  );
}
