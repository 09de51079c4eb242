// Attempts started faster than a running one is cancelled: only the newest runs and reports.
import { act, renderHook } from '@testing-library/react';
import { expect, it, vi } from 'vitest';
import { classifyError } from '../../../lib/reporting/failure-reporter';
import { useSignInAttempt, type SignInAttemptOptions } from '../hooks/useSignInAttempt';

it('runs only the newest of attempts started while a running one is being cancelled', async () => {
  const events: [string, unknown][] = [];
  const options: SignInAttemptOptions = {
    bridge: {
      showWindowForSignIn: async () => undefined,
      appendPersistentLogs: async () => undefined,
      subscribeDesktopSignInLink: () => () => undefined,
    },
    analytics: { trackEvent: (name, params) => void events.push([name, params]) },
    reporter: { report: vi.fn(), classify: classifyError },
    clipboard: null,
    account: { signInWithProvider: async () => undefined, cancelSignIn: vi.fn(async () => undefined) },
    configured: true,
    messages: { setError: vi.fn(), clear: () => undefined },
  };
  const { result } = renderHook(() => useSignInAttempt(options));
  const runs = {
    apple: vi.fn(() => new Promise<void>(() => undefined)),
    google: vi.fn(),
    x: vi.fn(async () => undefined),
  };
  await act(async () => void result.current.attempt('apple', runs.apple));
  expect(result.current.busy).toBe('apple');
  await act(async () => {
    void result.current.attempt('google', runs.google);
    void result.current.attempt('x', runs.x);
  });
  expect([runs.apple.mock.calls.length, runs.google.mock.calls.length, runs.x.mock.calls.length]).toEqual([1, 0, 1]);
  expect(events.filter(([name]) => name === 'sign_in_started').map(([, params]) => params)).toEqual([
    { provider: 'apple' },
    { provider: 'x' },
  ]);
  expect(result.current.busy).toBeNull();
  expect(options.messages.setError).not.toHaveBeenCalled();
});
