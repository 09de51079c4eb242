// The sign-in screen's place until the sign-in screens arrive: a heading and the e-mail sign-in,
// or the notice that sign-in is not configured here.
import { useState, type FormEvent } from 'react';
import { Logo } from '../features/startup/components/StartupScreen';
import { useTranslation } from '../lib/locale/provider';
import { signInErrorText } from '../services/identity/errors';
import { useAccount } from '../services/identity/provider';

export function SignInScreen() {
  const t = useTranslation();
  const { status, missingConfigKeys, signInWithEmail } = useAccount();
  const [error, setError] = useState<string>();
  const [busy, setBusy] = useState(false);

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    const form = new FormData(event.currentTarget);
    setBusy(true);
    setError(undefined);
    try {
      await signInWithEmail(String(form.get('email') ?? ''), String(form.get('password') ?? ''), 'sign-in');
    } catch (failure) {
      setError(signInErrorText(failure));
    } finally {
      setBusy(false);
    }
  }

  return (
    <main className="full-screen">
      <Logo />
      <section className="full-screen-card" aria-labelledby="sign-in-title">
        <h1 id="sign-in-title">{t('auth.signInTitle')}</h1>
        <p className="shell-muted">{t('auth.subtitle')}</p>
        {status === 'misconfigured' ? (
          <p className="shell-error" role="alert">
            {t('auth.configMissing')} ({missingConfigKeys.join(', ')})
          </p>
        ) : (
          <form className="sign-in-form" onSubmit={(event) => void submit(event)}>
            <label className="shell-field">
              <span>{t('auth.email')}</span>
              <input name="email" type="email" autoComplete="username" required />
            </label>
            <label className="shell-field">
              <span>{t('auth.password')}</span>
              <input name="password" type="password" autoComplete="current-password" required />
            </label>
            {error && (
              <p className="shell-error" role="alert">
                {error}
              </p>
            )}
            <button type="submit" className="shell-button shell-button-primary" disabled={busy}>
              {t('auth.emailSignIn')}
            </button>
          </form>
        )}
      </section>
    </main>
  );
}
