// What the sign-in screen makes of a failed attempt's text: the locale key it shows (matched on
// the beginning of the text, the token rule anywhere in it), and whether the failure is the
// user's own doing or one to report.
import type { TranslationKey } from '../../lib/locale/translate';

export const SIGN_IN_CANCELLED = 'Sign-in cancelled.';
export const SIGN_IN_TIMED_OUT = 'Sign-in timed out before the browser returned to the app.';
export const SIGN_IN_REPORT_MS = 60_000;
export const MIN_PASSWORD_LENGTH = 8;

const PREFIXES: readonly (readonly [string, TranslationKey])[] = [
  ['Incorrect email or password', 'auth.errorInvalidCredentials'],
  ['Enter a valid email', 'auth.errorInvalidEmail'],
  ['An account with this email', 'auth.errorEmailInUse'],
  ['Use a password with', 'auth.errorWeakPassword'],
  ['Too many attempts', 'auth.errorTooMany'],
  ['We could not reach Firebase', 'auth.errorNetwork'],
  ['That email already exists', 'auth.errorProviderConflict'],
  ['This app URL is not allowed', 'auth.errorNotAllowed'],
  ['This sign-in method is not enabled', 'auth.errorMethodDisabled'],
  ['Desktop sign-in could not complete', 'auth.errorDesktop'],
];

// Mistakes of the user's own, never reported as failures.
const USER_ERRORS: readonly TranslationKey[] = [
  'auth.errorInvalidCredentials',
  'auth.errorInvalidEmail',
  'auth.errorEmailInUse',
  'auth.errorWeakPassword',
];

export function signInErrorKey(text: string): TranslationKey {
  const known = PREFIXES.find(([prefix]) => text.startsWith(prefix));
  if (known) return known[1];
  return text.includes('token') ? 'auth.errorTokenRejected' : 'auth.errorGeneric';
}

export function isReportedFailure(text: string): boolean {
  return text !== SIGN_IN_TIMED_OUT && !USER_ERRORS.includes(signInErrorKey(text));
}
