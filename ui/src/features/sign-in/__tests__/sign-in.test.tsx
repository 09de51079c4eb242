import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand';
import { PRIVACY_URL, TERMS_URL } from '../../../config/site';
import { readDesktopSignInLink } from '../../../lib/bridge/replies';
import type { ElectronBridge, LogEntry } from '../../../lib/bridge/types';
import { I18nProvider } from '../../../lib/locale/provider';
import { classifyError } from '../../../lib/reporting/failure-reporter';
import type { Platform } from '../../../lib/platform/platform';
import type { Account, AccountValue } from '../../../services/identity/account';
import { AccountProvider } from '../../../services/identity/provider';
import { SignInScreen } from '../components/SignInScreen';
import { isReportedFailure, signInErrorKey } from '../sign-in-failure';

// The first render loads the screen's modules; on a loaded machine that takes a while.
vi.setConfig({ testTimeout: 30_000 });
afterEach(cleanup);

// A promise the test settles.
function pending() {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<void>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const authError = (code: string, message = `Firebase: Error (${code}).`) => Object.assign(new Error(message), { code });

interface Options {
  settings?: string | null;
  reason?: 'session_ended' | null;
  detail?: string | null;
  missing?: string[];
  platform?: Platform;
}

function mountScreen({
  settings = null,
  missing = [],
  platform = 'linux',
  reason = null,
  detail = null,
}: Options = {}) {
  const operations = {
    signInWithProvider: vi.fn(async (_provider: string): Promise<void> => undefined),
    signInWithEmail: vi.fn(async (_email: string, _password: string, _mode: string) => undefined),
    sendPasswordReset: vi.fn(async (_email: string) => undefined),
    cancelSignIn: vi.fn(async () => undefined),
  };
  const store = createStore<AccountValue>()(() => ({
    status: missing.length > 0 ? 'misconfigured' : 'ready',
    restorationComplete: true,
    user: null,
    serverUser: null,
    serverUserLoading: false,
    missingConfigKeys: missing,
    signOutReason: reason,
    signOutDetail: detail,
    refreshServerUser: async () => undefined,
    refreshUserOnly: async () => null,
    signOutUser: async () => undefined,
    ...operations,
  }));
  const account: Account = {
    store,
    start: () => () => undefined,
    setLocale: () => undefined,
    sessionRefused: async () => undefined,
  };
  const logs: LogEntry[] = [];
  const linkListeners = new Set<(payload: unknown) => void>();
  const bridge = {
    loadStoreSync: (key: string) => (key === 'appSettings' ? settings : null),
    showWindowForSignIn: vi.fn(async () => undefined),
    appendPersistentLogs: async (entries: LogEntry[]) => void logs.push(...entries),
    subscribeDesktopSignInLink: (listener: (payload: unknown) => void) => {
      linkListeners.add(listener);
      return () => void linkListeners.delete(listener);
    },
  } as unknown as ElectronBridge;
  // The backend's report of the running browser sign-in's address, read as the bridge reads it.
  const emitLink = (payload: unknown) =>
    act(async () => {
      const link = readDesktopSignInLink(payload);
      if (link) linkListeners.forEach((listener) => listener(link));
    });
  const clipboard = { writeText: vi.fn(async (_text: string) => undefined) };
  const events: [string, Record<string, unknown> | undefined][] = [];
  const analytics = {
    trackEvent: (name: string, params?: Record<string, unknown>) => void events.push([name, params]),
  };
  const reporter = { report: vi.fn(), classify: classifyError };
  render(
    <I18nProvider store={{ load: () => 'en', save: () => undefined }} loadTable={async () => ({})}>
      <AccountProvider account={account}>
        <SignInScreen
          bridge={bridge}
          analytics={analytics}
          reporter={reporter}
          platform={platform}
          clipboard={clipboard}
        />
      </AccountProvider>
    </I18nProvider>,
  );
  const named = (name: string) => events.filter(([event]) => event === name).map(([, params]) => params);
  return { ...operations, bridge, logs, events, named, reporter, emitLink, clipboard };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const press = (name: string | RegExp) => act(async () => void fireEvent.click(button(name)));
const fill = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const alertText = () => screen.queryByRole('alert')?.textContent ?? null;

describe('views', () => {
  it('welcomes a first run, then signs up or in from the sign-in view, and goes back', async () => {
    const ctx = mountScreen({ settings: '{"onboardingCompleted":false}' });
    expect(ctx.bridge.showWindowForSignIn).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('heading').textContent).toBe('Change your voice in real time');
    await press('Get started');
    expect(screen.getByRole('progressbar').textContent).toBe('Step 1 of 5');
    expect(screen.getByRole('heading').textContent).toBe('Continue to Quavora Live');
    // "Get started" remembered sign-up for the e-mail button.
    await press('Continue with email');
    expect(screen.getByRole('heading').textContent).toBe('Create your account');
    expect(screen.getByLabelText('Password').getAttribute('autocomplete')).toBe('new-password');
    expect(screen.getByLabelText('Password').getAttribute('placeholder')).toBe('At least 8 characters');
    await press('Back');
    expect(screen.getByRole('heading').textContent).toBe('Continue to Quavora Live');
    await press('Back');
    await press('I already have an account');
    await press('Continue with email');
    expect(screen.getByRole('heading').textContent).toBe('Welcome back');
    expect(button('Forgot password?')).toBeTruthy();
    expect(ctx.named('screen_view')).toEqual([
      { screen_name: 'onboarding_welcome' },
      { screen_name: 'onboarding_sign_in' },
      { screen_name: 'onboarding_welcome' },
      { screen_name: 'onboarding_sign_in' },
    ]);
  });

  it.each([
    ['an unreadable value', '{not json'],
    ['no settings', null],
  ])('takes %s for a first run', (_, settings) => {
    mountScreen({ settings });
    expect(button('Get started')).toBeTruthy();
  });

  it('lands a returning user on the sign-in view without back button or progress', async () => {
    const ctx = mountScreen({ settings: '{"onboardingCompleted":true}' });
    expect(ctx.named('screen_view')).toEqual([{ screen_name: 'sign_in' }]);
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();
    expect(screen.queryByRole('progressbar')).toBeNull();
    await press('Continue with email');
    expect(screen.getByRole('heading').textContent).toBe('Welcome back');
    await press('Back');
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();
  });

  it.each([
    [null, 'Your session has ended. Sign in again to continue.'],
    ['', 'Your session has ended. Sign in again to continue.'],
    ['SOMETHING_NEW', 'Your session has ended. Sign in again to continue.'],
    ['USER_DISABLED', 'You were signed out because this account has been disabled.'],
    ['TOKEN_EXPIRED', 'Your sign-in has expired. Sign in again to continue.'],
    ['INVALID_REFRESH_TOKEN', 'Your sign-in has expired. Sign in again to continue.'],
    ['USER_NOT_FOUND', 'You were signed out because this account no longer exists.'],
  ])('says why a session the services refused ended (the identity service’s reason %j)', async (detail, text) => {
    mountScreen({ settings: '{"onboardingCompleted":true}', reason: 'session_ended', detail });
    expect(alertText()).toBe(text);
  });

  it.each([
    [
      'linux',
      [
        'Continue with Brenmoor',
        'Continue with Google',
        'Continue with Apple',
        'Continue with X',
        'Continue with email',
      ],
    ],
    [
      'mac',
      [
        'Continue with Brenmoor',
        'Continue with Apple',
        'Continue with Google',
        'Continue with X',
        'Continue with email',
      ],
    ],
  ] as const)('lists the providers in the order of %s', (platform, order) => {
    mountScreen({ settings: '{"onboardingCompleted":true}', platform });
    expect(screen.getAllByRole('button').map((element) => element.textContent)).toEqual(order);
  });

  it('links the terms and the privacy policy in the agreement line', () => {
    mountScreen({ settings: '{"onboardingCompleted":true}' });
    const line = screen.getByText(/By signing in, you agree to our/);
    expect(line.textContent).toBe('By signing in, you agree to our Terms of Service and Privacy Policy.');
    const links = within(line).getAllByRole('link');
    expect(links.map((link) => [link.textContent, link.getAttribute('href')])).toEqual([
      ['Terms of Service', TERMS_URL],
      ['Privacy Policy', PRIVACY_URL],
    ]);
  });

  it('disables every button without a sign-in configuration and names what is missing', () => {
    mountScreen({ settings: '{"onboardingCompleted":true}', missing: ['apiKey', 'brokerUrl'] });
    expect(alertText()).toBe('Sign-in is not configured on this installation. (apiKey and brokerUrl)');
    expect(screen.getAllByRole('button').every((element) => (element as HTMLButtonElement).disabled)).toBe(true);
  });
});

describe('attempts', () => {
  it('refuses a seven-character password when signing up without asking anyone', async () => {
    const ctx = mountScreen();
    await press('Get started');
    await press('Continue with email');
    fill('Email', ' new@example.com ');
    fill('Password', 'abcdefg');
    await press('Create account');
    expect(alertText()).toBe('Use a password with at least 8 characters.');
    expect(ctx.signInWithEmail).not.toHaveBeenCalled();
    expect(ctx.named('sign_in_started')).toEqual([]);
    fill('Password', 'abcdefgh');
    await press('Create account');
    expect(ctx.signInWithEmail).toHaveBeenCalledWith('new@example.com', 'abcdefgh', 'sign-up');
    expect(ctx.named('sign_in_started')).toEqual([{ provider: 'email' }]);
  });

  it.each([
    ['an empty form', '', '', 'Email', 'Enter your email address.', 'Email'],
    ['a blank address', '   ', '', 'Email', 'Enter your email address.', 'Email'],
    ['an address', 'someone@example.com', '', 'Email', null, 'Password'],
    ['no password', 'someone@example.com', '', 'Password', 'Enter your password.', 'Password'],
    ['a password without address', '', 'secret-password', 'Password', 'Enter your email address.', 'Email'],
  ])('on Enter with %s names the empty field or moves on', async (_, address, secret, from, message, focused) => {
    const ctx = mountScreen({ settings: '{"onboardingCompleted":true}' });
    await press('Continue with email');
    fill('Email', address);
    fill('Password', secret);
    await act(async () => void fireEvent.keyDown(screen.getByLabelText(from), { key: 'Enter' }));
    expect(alertText()).toBe(message);
    expect(document.activeElement).toBe(screen.getByLabelText(focused));
    expect(screen.getByLabelText(focused).getAttribute('aria-invalid')).toBe(message ? 'true' : null);
    expect(ctx.signInWithEmail).not.toHaveBeenCalled();
  });

  it("takes an empty field's message away once that field is typed in, not the other", async () => {
    const ctx = mountScreen({ settings: '{"onboardingCompleted":true}' });
    await press('Continue with email');
    const enter = () => act(async () => void fireEvent.keyDown(screen.getByLabelText('Password'), { key: 'Enter' }));
    await enter();
    fill('Password', 'secret-password');
    expect(alertText()).toBe('Enter your email address.');
    fill('Email', 'someone@example.com');
    expect(alertText()).toBeNull();
    expect(screen.getByLabelText('Email').getAttribute('aria-invalid')).toBeNull();
    fill('Password', '');
    await enter();
    fill('Email', 'other@example.com');
    expect(alertText()).toBe('Enter your password.');
    fill('Password', 'secret-password');
    expect(alertText()).toBeNull();
    expect(ctx.signInWithEmail).not.toHaveBeenCalled();
  });

  it('sends the form on Enter in the password, and the message that follows clears the named field', async () => {
    const ctx = mountScreen({ settings: '{"onboardingCompleted":true}' });
    await press('Continue with email');
    fireEvent.keyDown(screen.getByLabelText('Email'), { key: 'Enter' });
    fill('Email', 'someone@example.com');
    fill('Password', 'secret-password');
    ctx.signInWithEmail.mockRejectedValueOnce(authError('auth/invalid-credential'));
    await act(async () => void fireEvent.keyDown(screen.getByLabelText('Password'), { key: 'Enter' }));
    expect(ctx.signInWithEmail).toHaveBeenCalledWith('someone@example.com', 'secret-password', 'sign-in');
    expect(alertText()).toBe('Incorrect email or password.');
    expect(screen.getByLabelText('Email').getAttribute('aria-invalid')).toBeNull();
  });

  it('cancels a pending provider sign-in for a newer one, whose outcome alone shows', async () => {
    const ctx = mountScreen({ settings: '{"onboardingCompleted":true}' });
    const apple = pending();
    const google = pending();
    ctx.signInWithProvider.mockImplementationOnce(() => apple.promise).mockImplementationOnce(() => google.promise);
    await press('Continue with Apple');
    expect(button('Continue with Apple').getAttribute('aria-busy')).toBe('true');
    await press('Continue with Google');
    expect(ctx.cancelSignIn).toHaveBeenCalledTimes(1);
    expect(button('Continue with Apple').getAttribute('aria-busy')).toBe('false');
    expect(button('Continue with Google').getAttribute('aria-busy')).toBe('true');
    await act(async () => apple.reject(new Error('Sign-in cancelled.')));
    await act(async () => google.reject(new Error('Desktop sign-in could not complete.')));
    expect(alertText()).toBe('Desktop sign-in could not complete.');
    expect(ctx.named('sign_in_started')).toEqual([{ provider: 'apple' }, { provider: 'google' }]);
    expect(ctx.named('sign_in_cancelled')).toEqual([]);
    expect(ctx.named('sign_in_failed')).toEqual([
      { provider: 'google', error_code: 'Desktop sign-in could not complete.' },
    ]);
    expect(button('Continue with Google').getAttribute('aria-busy')).toBe('false');
    // Each browser sign-in brings the window back when it returns (and once on mount).
    expect(ctx.bridge.showWindowForSignIn).toHaveBeenCalledTimes(3);
  });

  it('only counts a cancelled sign-in, and logs it', async () => {
    const ctx = mountScreen({ settings: '{"onboardingCompleted":true}' });
    ctx.signInWithProvider.mockRejectedValueOnce(new Error('Sign-in cancelled.'));
    await press('Continue with X');
    expect(alertText()).toBeNull();
    expect(ctx.named('sign_in_cancelled')).toEqual([{ provider: 'x' }]);
    expect(ctx.named('sign_in_failed')).toEqual([]);
    expect(ctx.reporter.report).not.toHaveBeenCalled();
    expect(ctx.logs.map((entry) => [entry.level, entry.source, entry.message])).toEqual([
      ['error', 'electron', 'Sign-in failed: Sign-in cancelled.'],
    ]);
  });

  it.each([
    // failure, shown text, reported (with code), error_code
    [authError('auth/wrong-password'), 'Incorrect email or password.', null, 'auth/wrong-password'],
    [
      authError('auth/email-already-in-use'),
      'An account with this email already exists.',
      null,
      'auth/email-already-in-use',
    ],
    [
      authError('auth/network-request-failed'),
      'We could not reach Firebase. Check your internet connection.',
      'network_failed',
      'auth/network-request-failed',
    ],
    [
      authError('auth/too-many-requests'),
      'Too many attempts. Please wait a moment and try again.',
      'authentication_failed',
      'auth/too-many-requests',
    ],
    [
      authError('auth/invalid-custom-token'),
      'The desktop sign-in token was rejected by Firebase.',
      'authentication_failed',
      'auth/invalid-custom-token',
    ],
    [
      new Error('Sign-in timed out before the browser returned to the app.'),
      'Sign-in timed out before the browser returned to the app.',
      null,
      'Sign-in timed out before the browser returned to the app.',
    ],
    [
      new Error('Another sign-in is already in progress.'),
      'Another sign-in is already in progress.',
      'authentication_failed',
      'Another sign-in is already in progress.',
    ],
    [
      'not an error',
      'Something went wrong. Please try again.',
      'authentication_failed',
      'Something went wrong. Please try again.',
    ],
  ])('shows %s as its text and reports only what is not the user’s doing', async (failure, shown, code, errorCode) => {
    const ctx = mountScreen({ settings: '{"onboardingCompleted":true}' });
    ctx.signInWithProvider.mockRejectedValueOnce(failure);
    await press('Continue with Google');
    expect(alertText()).toBe(shown);
    expect(ctx.named('sign_in_failed')).toEqual([{ provider: 'google', error_code: errorCode }]);
    if (code === null) expect(ctx.reporter.report).not.toHaveBeenCalled();
    else expect(ctx.reporter.report).toHaveBeenCalledWith('sign-in', code, { provider: 'google' }, 60_000, failure);
  });

  it('logs the code and the transport message with its secrets cut out', async () => {
    const ctx = mountScreen({ settings: '{"onboardingCompleted":true}' });
    const failure = Object.assign(authError('auth/network-request-failed'), {
      customData: {
        message: `POST https://id.example/v1/token?key=AIzaSecret&x=1 {"refreshToken":"r-1"} ${'z'.repeat(600)}`,
      },
    });
    ctx.signInWithEmail.mockRejectedValueOnce(failure);
    await press('Continue with email');
    fill('Email', 'someone@example.com');
    fill('Password', 'password');
    await press('Sign in');
    const line = ctx.logs[0]!.message;
    expect(
      line.startsWith(
        'Sign-in failed (auth/network-request-failed): We could not reach Firebase. Check your internet connection. [transport: POST https://id.example/v1/token?key=[redacted]&x=1 {"refreshToken":"[redacted]"} z',
      ),
    ).toBe(true);
    expect(line).not.toContain('AIzaSecret');
    expect(line.endsWith('z]')).toBe(true);
    expect(line.length).toBeLessThan(700);
  });

  it('sends a password reset to the address, or shows why not', async () => {
    const ctx = mountScreen({ settings: '{"onboardingCompleted":true}' });
    await press('Continue with email');
    fill('Email', 'someone@example.com');
    await press('Forgot password?');
    expect(ctx.sendPasswordReset).toHaveBeenCalledWith('someone@example.com');
    expect(screen.getByText('Check your inbox for a link to reset your password.')).toBeTruthy();
    ctx.sendPasswordReset.mockRejectedValueOnce(authError('auth/invalid-email'));
    await press('Forgot password?');
    expect(alertText()).toBe('Enter a valid email address.');
    expect(screen.queryByText('Check your inbox for a link to reset your password.')).toBeNull();
  });

  it('offers the running browser sign-in’s address to copy, says when the browser did not open, and cancels', async () => {
    const ctx = mountScreen({ settings: '{"onboardingCompleted":true}' });
    const google = pending();
    ctx.signInWithProvider.mockImplementationOnce(() => google.promise);
    await press('Continue with Google');
    expect(screen.getByText('Continue in your browser to sign in.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Copy sign-in link' })).toBeNull();

    const url = 'https://broker.example/live/sign-in?provider=google&state=s-1';
    await ctx.emitLink({ url: 'javascript:alert(1)', browserOpened: true });
    expect(screen.queryByLabelText('Sign-in link')).toBeNull();
    await ctx.emitLink({ url, browserOpened: false });
    expect(alertText()).toBe("Your browser didn't open. Copy the sign-in link and open it in your browser.");
    expect((screen.getByLabelText('Sign-in link') as HTMLInputElement).value).toBe(url);
    await press('Copy sign-in link');
    expect(ctx.clipboard.writeText).toHaveBeenCalledWith(url);
    expect(button('Copied')).toBeTruthy();

    await press('Cancel');
    expect(ctx.cancelSignIn).toHaveBeenCalledTimes(1);
    expect(button('Continue with Google').getAttribute('aria-busy')).toBe('false');
    expect(screen.queryByLabelText('Sign-in link')).toBeNull();
    expect(ctx.named('sign_in_cancelled')).toEqual([{ provider: 'google' }]);
    // The abandoned attempt's end and a late address show nothing.
    await act(async () => google.reject(new Error('Sign-in cancelled.')));
    await ctx.emitLink({ url, browserOpened: true });
    expect(screen.queryByLabelText('Sign-in link')).toBeNull();
    expect(alertText()).toBeNull();
    expect(ctx.named('sign_in_cancelled')).toHaveLength(1);
  });

  it('cancels a running browser sign-in when going back to the welcome view', async () => {
    const ctx = mountScreen();
    const google = pending();
    ctx.signInWithProvider.mockImplementationOnce(() => google.promise);
    await press('Get started');
    await press('Continue with Google');
    await press('Back');
    expect(ctx.cancelSignIn).toHaveBeenCalledTimes(1);
    await act(async () => google.reject(new Error('Sign-in cancelled.')));
    expect(ctx.named('sign_in_cancelled')).toEqual([]);
    expect(button('Get started')).toBeTruthy();
  });
});

describe('failure texts', () => {
  it.each([
    ['Incorrect email or password.', 'auth.errorInvalidCredentials', false],
    ['Enter a valid email address.', 'auth.errorInvalidEmail', false],
    ['An account with this email already exists.', 'auth.errorEmailInUse', false],
    ['Use a password with at least 8 characters.', 'auth.errorWeakPassword', false],
    ['Too many attempts. Please wait a moment and try again.', 'auth.errorTooMany', true],
    ['We could not reach Firebase. Check your internet connection.', 'auth.errorNetwork', true],
    ['That email already exists with a different sign-in provider.', 'auth.errorProviderConflict', true],
    ['This app URL is not allowed in Firebase Auth yet.', 'auth.errorNotAllowed', true],
    ['This sign-in method is not enabled in Firebase yet.', 'auth.errorMethodDisabled', true],
    ['Desktop sign-in could not complete.', 'auth.errorDesktop', true],
    ['The desktop sign-in token belongs to a different Firebase project.', 'auth.errorTokenRejected', true],
    ['Please: Incorrect email or password.', 'auth.errorGeneric', true],
    ['Sign-in timed out before the browser returned to the app.', 'auth.errorGeneric', false],
  ])('maps “%s” to %s', (text, key, reported) => {
    expect(signInErrorKey(text)).toBe(key);
    expect(isReportedFailure(text)).toBe(reported);
  });
});
