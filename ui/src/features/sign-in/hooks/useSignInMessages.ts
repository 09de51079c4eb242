// The sign-in view's messages under its buttons: one error, one status line, and the form field
// an error names as empty.
import { useState } from 'react';
import type { TranslationKey } from '../../../lib/locale/translate';
import { signInErrorKey } from '../sign-in-failure';

// A locale key, or a text shown as it came.
export type Message = { key: TranslationKey } | { text: string };

// A failure's text: its locale key when it has one.
export function failureMessage(text: string): Message {
  const key = signInErrorKey(text);
  return key === 'auth.errorGeneric' ? { text } : { key };
}

export type Field = 'email' | 'password';

const FIELD_MISSING: Record<Field, TranslationKey> = {
  email: 'auth.emailMissing',
  password: 'auth.passwordMissing',
};

export function useSignInMessages() {
  const [error, setError] = useState<Message | null>(null);
  const [status, setStatus] = useState<Message | null>(null);
  const [emptyField, setEmptyField] = useState<Field | null>(null);

  const clear = () => {
    setError(null);
    setStatus(null);
    setEmptyField(null);
  };

  return {
    error,
    status,
    emptyField,
    setError,
    setStatus,
    clear,
    // Names an empty field; typing in it takes the message away.
    nameEmpty(field: Field): void {
      clear();
      setError({ key: FIELD_MISSING[field] });
      setEmptyField(field);
    },
  };
}

export type SignInMessages = ReturnType<typeof useSignInMessages>;
