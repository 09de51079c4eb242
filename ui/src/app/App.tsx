// The interface's root. Until the page shell exists: the start-up screen while the account
// loads, a plain e-mail sign-in while nobody is signed in, and a plain signed-in view.
import { useState, type FormEvent } from 'react';
import { EnginePreparationStrip } from '../features/startup/components/EnginePreparationStrip';
import { OfflineStartupGate } from '../features/startup/components/OfflineStartupGate';
import { useTranslation } from '../lib/locale/provider';
import { signInErrorText } from '../services/identity/errors';
import { useAccount } from '../services/identity/provider';

function SignedOut() {
  const t = useTranslation();
  const { status, signInWithEmail } = useAccount();
  const [error, setError] = useState<string>();
  const [busy, setBusy] = useState(false);

  if (status === 'misconfigured') {
    return (
      <p className="interim-notice" role="alert">
        {t('auth.configMissing')}
      </p>
    );
  }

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
    <form className="interim-form" onSubmit={(event) => void submit(event)}>
      <h1>{t('auth.signInTitle')}</h1>
      <label>
        {t('auth.email')}
        <input name="email" type="email" autoComplete="username" required />
      </label>
      <label>
        {t('auth.password')}
        <input name="password" type="password" autoComplete="current-password" required />
      </label>
      {error && <p role="alert">{error}</p>}
      <button type="submit" disabled={busy}>
        {t('auth.emailSignIn')}
      </button>
    </form>
  );
}

function SignedIn() {
  const t = useTranslation();
  const { user, signOutUser } = useAccount();
  return (
    <section className="interim-form" aria-label={t('nav.myAccount')}>
      <p>{user?.email}</p>
      <button type="button" onClick={() => void signOutUser()}>
        {t('nav.signOut')}
      </button>
    </section>
  );
}

export function App() {
  const status = useAccount((account) => account.status);
  const signedIn = useAccount((account) => account.user !== null);
  if (status === 'loading') return <OfflineStartupGate />;
  return (
    <div className="interim-app">
      <EnginePreparationStrip />
      <main className="interim-main">{signedIn ? <SignedIn /> : <SignedOut />}</main>
    </div>
  );
}
