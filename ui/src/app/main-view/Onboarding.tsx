// Onboarding's place until the onboarding screens arrive: a welcome and the way on.
import { Logo } from '../../features/startup/components/StartupScreen';
import { useTranslation } from '../../lib/locale/provider';

export function Onboarding({ onComplete }: { onComplete(): void }) {
  const t = useTranslation();
  return (
    <main className="full-screen">
      <Logo />
      <section className="full-screen-card" aria-labelledby="onboarding-title">
        <h1 id="onboarding-title">{t('onboarding.welcomeTitle')}</h1>
        <p className="shell-muted">{t('onboarding.welcomeBody')}</p>
        <button type="button" className="shell-button shell-button-primary" onClick={onComplete}>
          {t('onboarding.getStarted')}
        </button>
      </section>
    </main>
  );
}
