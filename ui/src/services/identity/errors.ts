// What a failed sign-in says to the user, keyed by the identity SDK's error code, and the line
// the sign-in screen writes to the persistent log.
import type { TranslationKey } from '../../lib/locale/translate';
import { redactSecrets } from './transport';

export const SIGN_IN_GENERIC = 'Something went wrong. Please try again.';

const TEXTS: readonly (readonly [readonly string[], string])[] = [
  [['auth/too-many-requests'], 'Too many attempts. Please wait a moment and try again.'],
  [['auth/network-request-failed'], 'We could not reach Firebase. Check your internet connection.'],
  [
    [
      'auth/invalid-credential',
      'auth/invalid-login-credentials',
      'auth/wrong-password',
      'auth/user-not-found',
      'auth/missing-password',
    ],
    'Incorrect email or password.',
  ],
  [['auth/invalid-email', 'auth/missing-email'], 'Enter a valid email address.'],
  [['auth/email-already-in-use'], 'An account with this email already exists.'],
  [['auth/weak-password', 'auth/password-does-not-meet-requirements'], 'Use a password with at least 8 characters.'],
  [['auth/account-exists-with-different-credential'], 'That email already exists with a different sign-in provider.'],
  [['auth/unauthorized-domain'], 'This app URL is not allowed in Firebase Auth yet.'],
  [['auth/operation-not-allowed'], 'This sign-in method is not enabled in Firebase yet.'],
  [['auth/internal-error'], 'Desktop sign-in could not complete.'],
  [['auth/invalid-custom-token'], 'The desktop sign-in token was rejected by Firebase.'],
  [['auth/custom-token-mismatch'], 'The desktop sign-in token belongs to a different Firebase project.'],
];

const BY_CODE = new Map(TEXTS.flatMap(([codes, text]) => codes.map((code) => [code, text] as const)));

interface ErrorShape {
  code?: unknown;
  message?: unknown;
  customData?: { message?: unknown };
}

const shape = (error: unknown): ErrorShape | undefined =>
  typeof error === 'object' && error !== null ? (error as ErrorShape) : undefined;

export function signInErrorCode(error: unknown): string | undefined {
  const code = shape(error)?.code;
  return typeof code === 'string' && code !== '' ? code : undefined;
}

export function signInErrorText(error: unknown): string {
  const value = shape(error);
  if (!value) return SIGN_IN_GENERIC;
  const code = signInErrorCode(error);
  const known = code === undefined ? undefined : BY_CODE.get(code);
  if (known) return known;
  return typeof value.message === 'string' && value.message !== '' ? value.message : SIGN_IN_GENERIC;
}

// "Sign-in failed (auth/…): text [transport: …]": the code when the error has one, the
// transport's own message when the SDK wrapped one, with secrets cut out.
export function signInFailureLine(error: unknown): string {
  const code = signInErrorCode(error);
  const transport = shape(error)?.customData?.message;
  let line = `Sign-in failed${code ? ` (${code})` : ''}: ${signInErrorText(error)}`;
  if (typeof transport === 'string' && transport !== '') line += ` [transport: ${redactSecrets(transport)}]`;
  return line;
}

// What the sign-in screen says about a session the services ended, by the identity service's
// reason (its code, as the account keeps it); the general text for any other or none.
const SESSION_ENDED: Readonly<Record<string, TranslationKey>> = {
  USER_DISABLED: 'auth.sessionEndedDisabled',
  USER_NOT_FOUND: 'auth.sessionEndedDeleted',
  TOKEN_EXPIRED: 'auth.sessionEndedExpired',
  INVALID_REFRESH_TOKEN: 'auth.sessionEndedExpired',
  INVALID_ID_TOKEN: 'auth.sessionEndedExpired',
  USER_TOKEN_EXPIRED: 'auth.sessionEndedExpired',
  CREDENTIAL_TOO_OLD_LOGIN_AGAIN: 'auth.sessionEndedExpired',
};

export function sessionEndedKey(reason: string | null | undefined): TranslationKey {
  return (reason && Object.hasOwn(SESSION_ENDED, reason) ? SESSION_ENDED[reason] : undefined) ?? 'auth.sessionEnded';
}
