// The sign-in screen, the first of a new user's screens: the welcome view, then the sign-in
// view with the account providers and the e-mail form. A returning user (onboarding done) lands
// on the sign-in view. The page shell mounts it while nobody is signed in.
import { useEffect, useState } from 'react';
import logoUrl from '../../../assets/logo.svg';
import { FirstRunScreen, ProgressHeader } from '../../../components/first-run/FirstRun';
import { RichText } from '../../../components/rich-text/RichText';
import { PRIVACY_URL, TERMS_URL } from '../../../config/site';
import { SETTINGS_KEY } from '../../../lib/bridge/bridge';
import type { ElectronBridge } from '../../../lib/bridge/types';
import { formatList } from '../../../lib/locale/numbers';
import { useLocale, useTranslation } from '../../../lib/locale/provider';
import type { TranslationKey } from '../../../lib/locale/translate';
import { currentPlatform, type Platform } from '../../../lib/platform/platform';
import { failureReporter, type FailureReporter } from '../../../lib/reporting/failure-reporter';
import type { Analytics } from '../../../services/analytics/client';
import { analytics as pageAnalytics } from '../../../services/analytics/analytics';
import type { EmailMode } from '../../../services/identity/account';
import { useAccount } from '../../../services/identity/provider';
import { useEmailForm } from '../hooks/useEmailForm';
import { useSignInAttempt } from '../hooks/useSignInAttempt';
import { useSignInMessages } from '../hooks/useSignInMessages';
import { BrowserSignIn } from './BrowserSignIn';
import { EmailForm } from './EmailForm';
import { ProviderList } from './ProviderList';
import { SignInMessages } from './SignInMessages';
import { WelcomeView } from './WelcomeView';
import '../sign-in.css';

export type SignInView = 'welcome' | 'sign-in';

export interface SignInScreenProps {
  bridge?: ElectronBridge;
  analytics?: Pick<Analytics, 'trackEvent'>;
  reporter?: FailureReporter;
  platform?: Platform;
  clipboard?: Pick<Clipboard, 'writeText'> | null;
}

// A first run unless the stored settings say onboarding was completed.
export function isFirstRun(bridge: Pick<ElectronBridge, 'loadStoreSync'>): boolean {
  try {
    const settings = JSON.parse(bridge.loadStoreSync(SETTINGS_KEY) ?? 'null') as {
      onboardingCompleted?: unknown;
    } | null;
    return settings?.onboardingCompleted !== true;
  } catch {
    return true;
  }
}

const ignore = () => undefined;

export function SignInScreen(props: SignInScreenProps) {
  const t = useTranslation();
  const locale = useLocale();
  const account = useAccount();
  const [deps] = useState(() => ({
    bridge: props.bridge ?? (window.electron as ElectronBridge),
    analytics: props.analytics ?? pageAnalytics,
    reporter: props.reporter ?? failureReporter,
    platform: props.platform ?? currentPlatform(),
    clipboard:
      props.clipboard === undefined
        ? typeof navigator === 'undefined'
          ? null
          : (navigator.clipboard ?? null)
        : props.clipboard,
  }));
  const { bridge, analytics } = deps;
  const [firstRun] = useState(() => isFirstRun(bridge));
  const [view, setView] = useState<SignInView>(firstRun ? 'welcome' : 'sign-in');
  const [emailMode, setEmailMode] = useState<EmailMode | null>(null);
  const [rememberedMode, setRememberedMode] = useState<EmailMode>('sign-in');

  const missing = account.missingConfigKeys;
  const configured = missing.length === 0;
  const messages = useSignInMessages();
  const signIn = useSignInAttempt({ ...deps, account, configured, messages });
  const form = useEmailForm({ mode: emailMode, configured, account, messages, signIn });
  const { busy } = signIn;

  useEffect(() => {
    bridge.showWindowForSignIn().catch(ignore);
  }, [bridge]);

  useEffect(() => {
    const screen = view === 'welcome' ? 'onboarding_welcome' : firstRun ? 'onboarding_sign_in' : 'sign_in';
    analytics.trackEvent('screen_view', { screen_name: screen });
  }, [analytics, view, firstRun]);

  function back(): void {
    if (emailMode) {
      setEmailMode(null);
      return;
    }
    signIn.abandon();
    messages.clear();
    setView('welcome');
  }

  const openEmail = (mode: EmailMode) => {
    messages.clear();
    setEmailMode(mode);
  };

  if (view === 'welcome') {
    return (
      <WelcomeView
        onOpen={(mode) => {
          setRememberedMode(mode);
          setView('sign-in');
        }}
      />
    );
  }

  const title: TranslationKey =
    emailMode === 'sign-up' ? 'auth.signUpTitle' : emailMode === 'sign-in' ? 'auth.signInTitle' : 'auth.continueTitle';

  return (
    <FirstRunScreen
      header={<ProgressHeader step={firstRun ? 1 : undefined} onBack={firstRun || emailMode ? back : undefined} />}
    >
      <div className="sign-in-heading">
        {!firstRun && <img className="sign-in-logo" src={logoUrl} alt="Quavora" />}
        <h1>{t(title)}</h1>
        {!emailMode && <p className="first-run-lead">{t('auth.continueSubtitle')}</p>}
      </div>

      {!configured && (
        <p className="first-run-error" role="alert">
          {`${t('auth.configMissing')} (${formatList(locale, missing)})`}
        </p>
      )}

      {emailMode ? (
        <EmailForm
          form={form}
          mode={emailMode}
          configured={configured}
          busy={busy === 'email'}
          emptyField={messages.emptyField}
          onSwitchMode={() => openEmail(emailMode === 'sign-up' ? 'sign-in' : 'sign-up')}
        />
      ) : (
        <ProviderList
          platform={deps.platform}
          configured={configured}
          busy={busy}
          onProvider={(provider) => void signIn.signInWith(provider)}
          onEmail={() => openEmail(rememberedMode)}
        />
      )}

      {busy && busy !== 'email' && (
        <BrowserSignIn
          link={signIn.link}
          copied={signIn.copied}
          onCopy={(url) => void signIn.copyLink(url)}
          onCancel={() => signIn.cancelBrowserSignIn(busy)}
        />
      )}

      <SignInMessages error={messages.error} status={messages.status} account={account} />

      <p className="sign-in-agreement">
        <RichText
          text={t('auth.agreement')}
          parts={{
            terms: (
              <a href={TERMS_URL} target="_blank" rel="noreferrer">
                {t('auth.terms')}
              </a>
            ),
            privacy: (
              <a href={PRIVACY_URL} target="_blank" rel="noreferrer">
                {t('auth.privacy')}
              </a>
            ),
          }}
        />
      </p>
    </FirstRunScreen>
  );
}
