// The running sign-in attempt: one at a time (a newer one cancels a running one, and only the
// newest reports its end), its failure shown, logged, counted and reported, and the browser
// sign-in's address to copy while it runs.
import { useEffect, useRef, useState } from 'react';
import type { DesktopSignInLink } from '../../../lib/bridge/replies';
import type { ElectronBridge } from '../../../lib/bridge/types';
import type { FailureReporter } from '../../../lib/reporting/failure-reporter';
import type { Analytics } from '../../../services/analytics/client';
import type { AccountValue, SignInProvider } from '../../../services/identity/account';
import { signInErrorCode, signInErrorText, signInFailureLine } from '../../../services/identity/errors';
import { isReportedFailure, SIGN_IN_CANCELLED, SIGN_IN_REPORT_MS } from '../sign-in-failure';
import { failureMessage, type SignInMessages } from './useSignInMessages';

export type Attempting = SignInProvider | 'email';

export interface SignInAttemptOptions {
  bridge: Pick<ElectronBridge, 'showWindowForSignIn' | 'appendPersistentLogs' | 'subscribeDesktopSignInLink'>;
  analytics: Pick<Analytics, 'trackEvent'>;
  reporter: FailureReporter;
  clipboard: Pick<Clipboard, 'writeText'> | null;
  account: Pick<AccountValue, 'signInWithProvider' | 'cancelSignIn'>;
  configured: boolean;
  messages: Pick<SignInMessages, 'setError' | 'clear'>;
}

const ignore = () => undefined;

export function useSignInAttempt({
  bridge,
  analytics,
  reporter,
  clipboard,
  account,
  configured,
  messages,
}: SignInAttemptOptions) {
  const [busy, setBusy] = useState<Attempting | null>(null);
  const [link, setLink] = useState<DesktopSignInLink | null>(null);
  const [copied, setCopied] = useState(false);
  const attempts = useRef(0);
  const running = useRef(false);

  // The running browser sign-in's address, to copy into a browser by hand.
  useEffect(
    () =>
      bridge.subscribeDesktopSignInLink((next) => {
        if (running.current) {
          setLink(next);
          setCopied(false);
        }
      }),
    [bridge],
  );

  function failed(provider: Attempting, failure: unknown): void {
    const text = signInErrorText(failure);
    bridge
      .appendPersistentLogs([
        { timestamp: Date.now(), level: 'error', source: 'electron', message: signInFailureLine(failure) },
      ])
      .catch(ignore);
    if (text === SIGN_IN_CANCELLED) {
      analytics.trackEvent('sign_in_cancelled', { provider });
      return;
    }
    messages.setError(failureMessage(text));
    if (isReportedFailure(text)) {
      reporter.report(
        'sign-in',
        reporter.classify(text, 'authentication_failed'),
        { provider },
        SIGN_IN_REPORT_MS,
        failure,
      );
    }
    analytics.trackEvent('sign_in_failed', { provider, error_code: (signInErrorCode(failure) ?? text).slice(0, 100) });
  }

  async function attempt(provider: Attempting, run: () => Promise<void>): Promise<void> {
    if (!configured) {
      messages.setError({ key: 'auth.configMissing' });
      return;
    }
    const mine = ++attempts.current;
    if (running.current) await account.cancelSignIn().catch(ignore);
    if (mine !== attempts.current) return;
    running.current = true;
    setBusy(provider);
    setLink(null);
    messages.clear();
    analytics.trackEvent('sign_in_started', { provider });
    try {
      await run();
    } catch (failure) {
      if (mine === attempts.current) failed(provider, failure);
    } finally {
      if (mine === attempts.current) {
        running.current = false;
        setBusy(null);
        setLink(null);
      }
    }
  }

  // Ends the running attempt; its outcome is no longer awaited.
  function abandon(): void {
    if (!running.current) return;
    attempts.current += 1;
    running.current = false;
    setBusy(null);
    setLink(null);
    account.cancelSignIn().catch(ignore);
  }

  return {
    busy,
    link,
    copied,
    attempt,
    abandon,
    signInWith: (provider: SignInProvider) =>
      attempt(provider, async () => {
        try {
          await account.signInWithProvider(provider);
        } finally {
          // The browser had the user's attention; the window comes back to the front.
          bridge.showWindowForSignIn().catch(ignore);
        }
      }),
    cancelBrowserSignIn(provider: SignInProvider): void {
      abandon();
      analytics.trackEvent('sign_in_cancelled', { provider });
    },
    async copyLink(url: string): Promise<void> {
      try {
        if (!clipboard) throw new Error('No clipboard');
        await clipboard.writeText(url);
        setCopied(true);
      } catch {
        setCopied(false);
      }
    },
  };
}

export type SignInAttempt = ReturnType<typeof useSignInAttempt>;
