// @vitest-environment node
import { expect, it } from 'vitest';
import { signInErrorText, signInFailureLine } from '../errors';

const coded = (code: string, message = `Firebase: Error (${code}).`) => Object.assign(new Error(message), { code });

it.each([
  [coded('auth/too-many-requests'), 'Too many attempts. Please wait a moment and try again.'],
  [coded('auth/network-request-failed'), 'We could not reach Firebase. Check your internet connection.'],
  [coded('auth/invalid-credential'), 'Incorrect email or password.'],
  [coded('auth/missing-password'), 'Incorrect email or password.'],
  [coded('auth/missing-email'), 'Enter a valid email address.'],
  [coded('auth/email-already-in-use'), 'An account with this email already exists.'],
  [coded('auth/password-does-not-meet-requirements'), 'Use a password with at least 8 characters.'],
  [
    coded('auth/account-exists-with-different-credential'),
    'That email already exists with a different sign-in provider.',
  ],
  [coded('auth/unauthorized-domain'), 'This app URL is not allowed in Firebase Auth yet.'],
  [coded('auth/operation-not-allowed'), 'This sign-in method is not enabled in Firebase yet.'],
  [coded('auth/internal-error'), 'Desktop sign-in could not complete.'],
  [coded('auth/invalid-custom-token'), 'The desktop sign-in token was rejected by Firebase.'],
  [coded('auth/custom-token-mismatch'), 'The desktop sign-in token belongs to a different Firebase project.'],
  [coded('auth/user-disabled', 'Firebase: Error (auth/user-disabled).'), 'Firebase: Error (auth/user-disabled).'],
  [new Error('Sign-in cancelled.'), 'Sign-in cancelled.'],
  [new Error('Another sign-in is already in progress.'), 'Another sign-in is already in progress.'],
  [new Error(''), 'Something went wrong. Please try again.'],
  ['auth/invalid-credential', 'Something went wrong. Please try again.'],
  [null, 'Something went wrong. Please try again.'],
])('%s reads "%s"', (error, text) => {
  expect(signInErrorText(error)).toBe(text);
});

it('writes the failure line with the code and the transport message, secrets cut out', () => {
  const wrapped = Object.assign(coded('auth/network-request-failed'), {
    customData: { message: 'Error: offline for https://token.identity.test/v1/token?key=K1 {"refreshToken":"r1"}' },
  });
  expect(signInFailureLine(wrapped)).toBe(
    'Sign-in failed (auth/network-request-failed): We could not reach Firebase. Check your internet connection.' +
      ' [transport: Error: offline for https://token.identity.test/v1/token?key=[redacted] {"refreshToken":"[redacted]"}]',
  );
  expect(signInFailureLine(new Error('Sign-in cancelled.'))).toBe('Sign-in failed: Sign-in cancelled.');
});
