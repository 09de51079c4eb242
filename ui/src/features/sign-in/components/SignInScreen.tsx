// The sign-in screen, the first of a new user's screens: the welcome view, then the sign-in
// view with the account providers and the e-mail form. A returning user (onboarding done) lands
// on the sign-in view. The page shell mounts it while nobody is signed in.
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from 'react';
import logoUrl from '../../../assets/logo.svg';
import { FirstRunScreen, PrimaryButton, ProgressHeader, Spinner } from '../../../components/first-run/FirstRun';
import { RichText } from '../../../components/rich-text/RichText';
import { PRIVACY_URL, TERMS_URL } from '../../../config/site';
import { SETTINGS_KEY } from '../../../lib/bridge/bridge';
import type { DesktopSignInLink } from '../../../lib/bridge/replies';
import type { ElectronBridge } from '../../../lib/bridge/types';
import { formatList } from '../../../lib/locale/numbers';
import { useLocale, useTranslation } from '../../../lib/locale/provider';
import type { TranslationKey } from '../../../lib/locale/translate';
import { currentPlatform, type Platform } from '../../../lib/platform/platform';
import { failureReporter, type FailureReporter } from '../../../lib/reporting/failure-reporter';
import type { Analytics } from '../../../services/analytics/client';
import { analytics as pageAnalytics } from '../../../services/analytics/analytics';
import type { EmailMode, SignInProvider } from '../../../services/identity/account';
import {
  sessionEndedKey,
  signInErrorCode,
  signInErrorText,
  signInFailureLine,
} from '../../../services/identity/errors';
import { useAccount } from '../../../services/identity/provider';
import {
  isReportedFailure,
  MIN_PASSWORD_LENGTH,
  SIGN_IN_CANCELLED,
  SIGN_IN_REPORT_MS,
  signInErrorKey,
} from '../sign-in-failure';
import '../sign-in.css';

export type SignInView = 'welcome' | 'sign-in';
type Attempting = SignInProvider | 'email';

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

// The other accounts, in the platform's order; the sibling web product's comes before them.
export function otherProviders(platform: Platform): SignInProvider[] {
  return platform === 'mac' ? ['apple', 'google', 'x'] : ['google', 'apple', 'x'];
}

const PROVIDER_LABELS: Record<SignInProvider, TranslationKey> = {
  brenmoor: 'auth.brenmoor',
  google: 'auth.google',
  apple: 'auth.apple',
  x: 'auth.x',
};

// A message under the buttons: a locale key, or a text shown as it came.
type Message = { key: TranslationKey } | { text: string };

type Field = 'email' | 'password';
const FIELD_MISSING: Record<Field, TranslationKey> = {
  email: 'auth.emailMissing',
  password: 'auth.passwordMissing',
};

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
  const { bridge, analytics, reporter } = deps;
  const [firstRun] = useState(() => isFirstRun(bridge));
  const [view, setView] = useState<SignInView>(firstRun ? 'welcome' : 'sign-in');
  const [emailMode, setEmailMode] = useState<EmailMode | null>(null);
  const [rememberedMode, setRememberedMode] = useState<EmailMode>('sign-in');
  const [busy, setBusy] = useState<Attempting | null>(null);
  const [error, setError] = useState<Message | null>(null);
  const [status, setStatus] = useState<Message | null>(null);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [link, setLink] = useState<DesktopSignInLink | null>(null);
  const [copied, setCopied] = useState(false);
  const [emptyField, setEmptyField] = useState<Field | null>(null);
  const emailField = useRef<HTMLInputElement>(null);
  const passwordField = useRef<HTMLInputElement>(null);
  const attempts = useRef(0);
  const running = useRef(false);

  const missing = account.missingConfigKeys;
  const configured = missing.length === 0;

  useEffect(() => {
    bridge.showWindowForSignIn().catch(ignore);
  }, [bridge]);

  // The running browser sign-in's address, to copy into a browser by hand.
  useEffect(
    () =>
      bridge.subscribeDesktopSignInLink((next) => {
        if (running.current) {
          setLink(next);
          setCopied(false);
        }
      }),
    [bridge],
  );

  useEffect(() => {
    const screen = view === 'welcome' ? 'onboarding_welcome' : firstRun ? 'onboarding_sign_in' : 'sign_in';
    analytics.trackEvent('screen_view', { screen_name: screen });
  }, [analytics, view, firstRun]);

  const clearMessages = () => {
    setError(null);
    setStatus(null);
    setEmptyField(null);
  };

  // Names an empty field and moves into it; typing in the field takes the message away.
  function nameEmpty(field: Field): void {
    clearMessages();
    setError({ key: FIELD_MISSING[field] });
    setEmptyField(field);
    (field === 'email' ? emailField : passwordField).current?.focus();
  }

  function failed(provider: Attempting, failure: unknown): void {
    const text = signInErrorText(failure);
    bridge
      .appendPersistentLogs([
        { timestamp: Date.now(), level: 'error', source: 'electron', message: signInFailureLine(failure) },
      ])
      .catch(ignore);
    if (text === SIGN_IN_CANCELLED) {
      analytics.trackEvent('sign_in_cancelled', { provider });
      return;
    }
    const key = signInErrorKey(text);
    setError(key === 'auth.errorGeneric' ? { text } : { key });
    if (isReportedFailure(text)) {
      reporter.report(
        'sign-in',
        reporter.classify(text, 'authentication_failed'),
        { provider },
        SIGN_IN_REPORT_MS,
        failure,
      );
    }
    analytics.trackEvent('sign_in_failed', { provider, error_code: (signInErrorCode(failure) ?? text).slice(0, 100) });
  }

  // One attempt; a newer one cancels a running one, and only the newest reports its end.
  async function attempt(provider: Attempting, run: () => Promise<void>): Promise<void> {
    if (!configured) {
      setError({ key: 'auth.configMissing' });
      return;
    }
    const mine = ++attempts.current;
    if (running.current) await account.cancelSignIn().catch(ignore);
    if (mine !== attempts.current) return;
    running.current = true;
    setBusy(provider);
    setLink(null);
    clearMessages();
    analytics.trackEvent('sign_in_started', { provider });
    try {
      await run();
    } catch (failure) {
      if (mine === attempts.current) failed(provider, failure);
    } finally {
      if (mine === attempts.current) {
        running.current = false;
        setBusy(null);
        setLink(null);
      }
    }
  }

  // Ends the running attempt; its outcome is no longer awaited.
  function abandonAttempt(): void {
    if (!running.current) return;
    attempts.current += 1;
    running.current = false;
    setBusy(null);
    setLink(null);
    account.cancelSignIn().catch(ignore);
  }

  function cancelBrowserSignIn(provider: SignInProvider): void {
    abandonAttempt();
    analytics.trackEvent('sign_in_cancelled', { provider });
  }

  async function copyLink(url: string): Promise<void> {
    try {
      if (!deps.clipboard) throw new Error('No clipboard');
      await deps.clipboard.writeText(url);
      setCopied(true);
    } catch {
      setCopied(false);
    }
  }

  const signInWith = (provider: SignInProvider) =>
    attempt(provider, async () => {
      try {
        await account.signInWithProvider(provider);
      } finally {
        // The browser had the user's attention; the window comes back to the front.
        bridge.showWindowForSignIn().catch(ignore);
      }
    });

  function submitEmail(event: FormEvent<HTMLFormElement>): void {
    event.preventDefault();
    if (!configured || busy === 'email' || !emailMode) return;
    if (email.trim() === '') return nameEmpty('email');
    if (password === '') return nameEmpty('password');
    if (emailMode === 'sign-up' && password.length < MIN_PASSWORD_LENGTH) {
      clearMessages();
      setError({ key: 'auth.errorWeakPassword' });
      return;
    }
    void attempt('email', () => account.signInWithEmail(email, password, emailMode));
  }

  async function forgotPassword(): Promise<void> {
    clearMessages();
    try {
      await account.sendPasswordReset(email);
      setStatus({ key: 'auth.resetSent' });
    } catch (failure) {
      const text = signInErrorText(failure);
      const key = signInErrorKey(text);
      setError(key === 'auth.errorGeneric' ? { text } : { key });
    }
  }

  function back(): void {
    if (emailMode) {
      setEmailMode(null);
      return;
    }
    abandonAttempt();
    clearMessages();
    setView('welcome');
  }

  const openSignIn = (mode: EmailMode) => {
    setRememberedMode(mode);
    setView('sign-in');
  };

  // Enter in the address moves on to the password (an empty address is named); in the password
  // it sends the form.
  function fieldKey(event: KeyboardEvent<HTMLInputElement>): void {
    if (event.key !== 'Enter' || event.nativeEvent.isComposing) return;
    event.preventDefault();
    if (event.currentTarget === passwordField.current) event.currentTarget.form?.requestSubmit();
    else if (email.trim() === '') nameEmpty('email');
    else passwordField.current?.focus();
  }

  const shown = (message: Message) => ('key' in message ? t(message.key) : message.text);

  if (view === 'welcome') {
    return (
      <FirstRunScreen
        footer={
          <>
            <PrimaryButton label={t('onboarding.getStarted')} onClick={() => openSignIn('sign-up')} />
            <button type="button" className="first-run-text-button" onClick={() => openSignIn('sign-in')}>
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

  const title: TranslationKey =
    emailMode === 'sign-up' ? 'auth.signUpTitle' : emailMode === 'sign-in' ? 'auth.signInTitle' : 'auth.continueTitle';
  const providerButton = (provider: SignInProvider, emphasised = false) => (
    <button
      key={provider}
      type="button"
      className={`sign-in-provider${emphasised ? ' sign-in-provider-main' : ''}`}
      disabled={!configured}
      aria-busy={busy === provider}
      onClick={() => void signInWith(provider)}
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
        <form className="sign-in-form" onSubmit={submitEmail} noValidate>
          <label className="sign-in-field">
            <span>{t('auth.email')}</span>
            <input
              ref={emailField}
              type="email"
              name="email"
              autoComplete="username"
              value={email}
              aria-invalid={emptyField === 'email' || undefined}
              onKeyDown={fieldKey}
              onChange={(event) => {
                setEmail(event.target.value);
                if (emptyField === 'email') clearMessages();
              }}
              disabled={!configured}
              // eslint-disable-next-line jsx-a11y/no-autofocus -- the form's first field, on opening
              autoFocus
            />
          </label>
          <label className="sign-in-field">
            <span>{t('auth.password')}</span>
            <input
              ref={passwordField}
              type="password"
              name="password"
              aria-invalid={emptyField === 'password' || undefined}
              onKeyDown={fieldKey}
              autoComplete={emailMode === 'sign-up' ? 'new-password' : 'current-password'}
              placeholder={t(emailMode === 'sign-up' ? 'auth.passwordNew' : 'auth.password')}
              value={password}
              onChange={(event) => {
                setPassword(event.target.value);
                if (emptyField === 'password') clearMessages();
              }}
              disabled={!configured}
            />
          </label>
          {emailMode === 'sign-in' && (
            <button
              type="button"
              className="sign-in-link sign-in-forgot"
              disabled={!configured}
              onClick={() => void forgotPassword()}
            >
              {t('auth.forgotPassword')}
            </button>
          )}
          <PrimaryButton
            type="submit"
            label={t(emailMode === 'sign-up' ? 'auth.emailSignUp' : 'auth.emailSignIn')}
            busy={busy === 'email'}
            disabled={!configured}
          />
          <button
            type="button"
            className="sign-in-link sign-in-switch"
            disabled={!configured}
            onClick={() => {
              clearMessages();
              setEmailMode(emailMode === 'sign-up' ? 'sign-in' : 'sign-up');
            }}
          >
            {t(emailMode === 'sign-up' ? 'auth.alreadyHaveAccount' : 'auth.switchToSignUp')}
          </button>
        </form>
      ) : (
        <div className="sign-in-providers">
          {providerButton('brenmoor', true)}
          <div className="sign-in-separator" role="separator">
            <span>{t('auth.orAnotherAccount')}</span>
          </div>
          {otherProviders(deps.platform).map((provider) => providerButton(provider))}
          <button
            type="button"
            className="sign-in-provider"
            disabled={!configured}
            onClick={() => {
              clearMessages();
              setEmailMode(rememberedMode);
            }}
          >
            <span className="sign-in-mark sign-in-mark-email" aria-hidden="true" />
            <span>{t('auth.continueWithEmail')}</span>
          </button>
        </div>
      )}

      {busy && busy !== 'email' && (
        <div className="sign-in-browser" aria-live="polite">
          {link ? (
            <>
              <p
                className={link.browserOpened ? 'sign-in-browser-text' : 'first-run-error'}
                role={link.browserOpened ? undefined : 'alert'}
              >
                {t(link.browserOpened ? 'auth.browserWaiting' : 'auth.browserNotOpened')}
              </p>
              <input
                className="sign-in-browser-link"
                type="text"
                readOnly
                value={link.url}
                aria-label={t('auth.signInLink')}
                dir="ltr"
                onFocus={(event) => event.currentTarget.select()}
              />
            </>
          ) : (
            <p className="sign-in-browser-text">{t('auth.browserWaiting')}</p>
          )}
          <div className="sign-in-browser-actions">
            {link && (
              <button type="button" className="sign-in-link" onClick={() => void copyLink(link.url)}>
                {t(copied ? 'common.copied' : 'auth.copyLink')}
              </button>
            )}
            <button type="button" className="sign-in-link" onClick={() => cancelBrowserSignIn(busy)}>
              {t('common.cancel')}
            </button>
          </div>
        </div>
      )}

      <div aria-live="polite" className="sign-in-messages">
        {!error && account.signOutReason === 'session_ended' && (
          <p className="first-run-error" role="alert">
            {t(sessionEndedKey(account.signOutDetail))}
          </p>
        )}
        {error && (
          <p className="first-run-error" role="alert">
            {shown(error)}
          </p>
        )}
        {status && <p className="first-run-success">{shown(status)}</p>}
      </div>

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
