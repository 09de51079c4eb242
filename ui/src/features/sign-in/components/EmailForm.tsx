// The e-mail form of the sign-in view: address, password, the password reset (signing in only),
// the send button and the switch between signing in and signing up.
import { PrimaryButton } from '../../../components/first-run/FirstRun';
import { useTranslation } from '../../../lib/locale/provider';
import type { EmailMode } from '../../../services/identity/account';
import type { EmailForm as Form } from '../hooks/useEmailForm';
import type { Field } from '../hooks/useSignInMessages';

export interface EmailFormProps {
  form: Form;
  mode: EmailMode;
  configured: boolean;
  busy: boolean;
  emptyField: Field | null;
  onSwitchMode(): void;
}

export function EmailForm({ form, mode, configured, busy, emptyField, onSwitchMode }: EmailFormProps) {
  const t = useTranslation();
  return (
    <form className="sign-in-form" onSubmit={form.submit} noValidate>
      <label className="sign-in-field">
        <span>{t('auth.email')}</span>
        <input
          ref={form.emailField}
          type="email"
          name="email"
          autoComplete="username"
          value={form.email}
          aria-invalid={emptyField === 'email' || undefined}
          onKeyDown={form.fieldKey}
          onChange={(event) => form.changeEmail(event.target.value)}
          disabled={!configured}
          // eslint-disable-next-line jsx-a11y/no-autofocus -- the form's first field, on opening
          autoFocus
        />
      </label>
      <label className="sign-in-field">
        <span>{t('auth.password')}</span>
        <input
          ref={form.passwordField}
          type="password"
          name="password"
          aria-invalid={emptyField === 'password' || undefined}
          onKeyDown={form.fieldKey}
          autoComplete={mode === 'sign-up' ? 'new-password' : 'current-password'}
          placeholder={t(mode === 'sign-up' ? 'auth.passwordNew' : 'auth.password')}
          value={form.password}
          onChange={(event) => form.changePassword(event.target.value)}
          disabled={!configured}
        />
      </label>
      {mode === 'sign-in' && (
        <button
          type="button"
          className="sign-in-link sign-in-forgot"
          disabled={!configured}
          onClick={() => void form.forgotPassword()}
        >
          {t('auth.forgotPassword')}
        </button>
      )}
      <PrimaryButton
        type="submit"
        label={t(mode === 'sign-up' ? 'auth.emailSignUp' : 'auth.emailSignIn')}
        busy={busy}
        disabled={!configured}
      />
      <button type="button" className="sign-in-link sign-in-switch" disabled={!configured} onClick={onSwitchMode}>
        {t(mode === 'sign-up' ? 'auth.alreadyHaveAccount' : 'auth.switchToSignUp')}
      </button>
    </form>
  );
}
