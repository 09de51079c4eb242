// The e-mail form's fields and what they do: Enter moves on or sends, an empty field is named
// and focused, a short password for a new account is refused before anyone is asked, and the
// password reset goes to the address typed.
import { useRef, useState, type FormEvent, type KeyboardEvent } from 'react';
import type { AccountValue, EmailMode } from '../../../services/identity/account';
import { signInErrorText } from '../../../services/identity/errors';
import { MIN_PASSWORD_LENGTH } from '../sign-in-failure';
import type { SignInAttempt } from './useSignInAttempt';
import { failureMessage, type Field, type SignInMessages } from './useSignInMessages';

export interface EmailFormOptions {
  // The form's mode; null while it is not shown.
  mode: EmailMode | null;
  configured: boolean;
  account: Pick<AccountValue, 'signInWithEmail' | 'sendPasswordReset'>;
  messages: SignInMessages;
  signIn: Pick<SignInAttempt, 'busy' | 'attempt'>;
}

export function useEmailForm({ mode, configured, account, messages, signIn }: EmailFormOptions) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const emailField = useRef<HTMLInputElement>(null);
  const passwordField = useRef<HTMLInputElement>(null);

  function nameEmpty(field: Field): void {
    messages.nameEmpty(field);
    (field === 'email' ? emailField : passwordField).current?.focus();
  }

  return {
    email,
    password,
    emailField,
    passwordField,
    changeEmail(value: string): void {
      setEmail(value);
      if (messages.emptyField === 'email') messages.clear();
    },
    changePassword(value: string): void {
      setPassword(value);
      if (messages.emptyField === 'password') messages.clear();
    },
    submit(event: FormEvent<HTMLFormElement>): void {
      event.preventDefault();
      if (!configured || signIn.busy === 'email' || !mode) return;
      if (email.trim() === '') return nameEmpty('email');
      if (password === '') return nameEmpty('password');
      if (mode === 'sign-up' && password.length < MIN_PASSWORD_LENGTH) {
        messages.clear();
        messages.setError({ key: 'auth.errorWeakPassword' });
        return;
      }
      void signIn.attempt('email', () => account.signInWithEmail(email, password, mode));
    },
    async forgotPassword(): Promise<void> {
      messages.clear();
      try {
        await account.sendPasswordReset(email);
        messages.setStatus({ key: 'auth.resetSent' });
      } catch (failure) {
        messages.setError(failureMessage(signInErrorText(failure)));
      }
    },
    // Enter in the address moves on to the password (an empty address is named); in the password
    // it sends the form.
    fieldKey(event: KeyboardEvent<HTMLInputElement>): void {
      if (event.key !== 'Enter' || event.nativeEvent.isComposing) return;
      event.preventDefault();
      if (event.currentTarget === passwordField.current) event.currentTarget.form?.requestSubmit();
      else if (email.trim() === '') nameEmpty('email');
      else passwordField.current?.focus();
    },
  };
}

export type EmailForm = ReturnType<typeof useEmailForm>;
