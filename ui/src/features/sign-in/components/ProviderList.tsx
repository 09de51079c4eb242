// The account providers of the sign-in view: the sibling web product's first, the others in the
// platform's order, then the e-mail form's button.
import { Spinner } from '../../../components/first-run/FirstRun';
import { useTranslation } from '../../../lib/locale/provider';
import type { TranslationKey } from '../../../lib/locale/translate';
import type { Platform } from '../../../lib/platform/platform';
import type { SignInProvider } from '../../../services/identity/account';
import type { Attempting } from '../hooks/useSignInAttempt';

// The other accounts, in the platform's order.
export function otherProviders(platform: Platform): SignInProvider[] {
  return platform === 'mac' ? ['apple', 'google', 'x'] : ['google', 'apple', 'x'];
}

const PROVIDER_LABELS: Record<SignInProvider, TranslationKey> = {
  brenmoor: 'auth.brenmoor',
  google: 'auth.google',
  apple: 'auth.apple',
  x: 'auth.x',
};

export interface ProviderListProps {
  platform: Platform;
  configured: boolean;
  busy: Attempting | null;
  onProvider(provider: SignInProvider): void;
  onEmail(): void;
}

export function ProviderList({ platform, configured, busy, onProvider, onEmail }: ProviderListProps) {
  const t = useTranslation();
  const providerButton = (provider: SignInProvider, emphasised = false) => (
    <button
      key={provider}
      type="button"
      className={`sign-in-provider${emphasised ? ' sign-in-provider-main' : ''}`}
      disabled={!configured}
      aria-busy={busy === provider}
      onClick={() => onProvider(provider)}
    >
      {busy === provider ? (
        <Spinner />
      ) : (
        <span className={`sign-in-mark sign-in-mark-${provider}`} aria-hidden="true" />
      )}
      <span>{t(PROVIDER_LABELS[provider])}</span>
    </button>
  );
  return (
    <div className="sign-in-providers">
      {providerButton('brenmoor', true)}
      <div className="sign-in-separator" role="separator">
        <span>{t('auth.orAnotherAccount')}</span>
      </div>
      {otherProviders(platform).map((provider) => providerButton(provider))}
      <button type="button" className="sign-in-provider" disabled={!configured} onClick={onEmail}>
        <span className="sign-in-mark sign-in-mark-email" aria-hidden="true" />
        <span>{t('auth.continueWithEmail')}</span>
      </button>
    </div>
  );
}
