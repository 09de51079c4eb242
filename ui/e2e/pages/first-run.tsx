/// <reference types="vite/client" />
/// <reference path="../../src/env.d.ts" />
// Test page: a new user's first minutes booted the way the application boots, until the page
// shell's gate mounts these screens: the sign-in screen while nobody is signed in, then, for the
// signed-in user, onboarding over the main view's services (controller, run control) while the
// settings say onboarding was not completed, and a stand-in for the voice library afterwards.
// What the screens send to analytics is kept in `window.firstRunTest.events`; `?lang=` picks the
// interface language.
import { useEffect, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import '../../src/styles/app.css';
import { boot } from '../../src/boot';
import { Onboarding } from '../../src/features/onboarding/components/Onboarding';
import { SignInScreen } from '../../src/features/sign-in/components/SignInScreen';
import { StartupScreen } from '../../src/features/startup/components/StartupScreen';
import { createDesktopBridge } from '../../src/lib/bridge/bridge';
import type { ElectronBridge } from '../../src/lib/bridge/types';
import { I18nProvider } from '../../src/lib/locale/provider';
import { failureReporter } from '../../src/lib/reporting/failure-reporter';
import { pageAccountStore } from '../../src/services/api/account-store';
import { configureApi } from '../../src/services/api/http';
import { currentIdToken, pageIdentity } from '../../src/services/identity/page-identity';
import { AccountProvider, useAccount } from '../../src/services/identity/provider';
import { createRunControl, type RunControl } from '../../src/services/run-control/run-control';
import { createVoiceChangerController, type VoiceChangerController } from '../../src/services/voice-changer/controller';

interface FirstRunTest {
  events: [string, unknown][];
  properties: unknown[];
  controller?: VoiceChangerController;
  runControl?: RunControl;
}

declare global {
  interface Window {
    firstRunTest?: FirstRunTest;
  }
}

const test: FirstRunTest = (window.firstRunTest = { events: [], properties: [] });
const analytics = {
  trackEvent: (name: string, params?: Record<string, unknown>) => void test.events.push([name, params ?? {}]),
  setUserProperties: (properties: Record<string, unknown>) => void test.properties.push(properties),
};

configureApi({ idToken: currentIdToken });

function MainView({ uid, email }: { uid: string; email: string | null }) {
  const bridge = window.electron as ElectronBridge;
  const signOut = useAccount((account) => account.signOutUser);
  const [services] = useState(() => {
    const controller = createVoiceChangerController({ bridge, reporter: failureReporter });
    const runControl = createRunControl({
      bridge,
      controller,
      account: pageAccountStore(),
      analytics: { ...analytics, recordPerformance: () => undefined, markFirstVoiceChange: () => undefined },
      reporter: failureReporter,
      user: () => ({ uid, email }),
    });
    return { controller, runControl };
  });
  test.controller = services.controller;
  test.runControl = services.runControl;
  const voices = useStore(pageAccountStore(), (state) => state.voiceLibrary);
  const [onboarded, setOnboarded] = useState<boolean | null>(null);
  const [startedAt, setStartedAt] = useState<number | null>(null);

  useEffect(() => {
    bridge.getAppSettings().then(
      (settings) => {
        setOnboarded(settings.onboardingCompleted);
        if (!settings.onboardingCompleted) setStartedAt(Date.now());
      },
      () => setOnboarded(false),
    );
  }, [bridge]);
  useEffect(
    () => () => {
      services.runControl.dispose();
      services.controller.dispose();
    },
    [services],
  );

  if (onboarded === null) return <StartupScreen state="loading" />;
  if (!onboarded) {
    return (
      <Onboarding
        controller={services.controller}
        runControl={services.runControl}
        voices={voices}
        analytics={analytics}
        startedAt={startedAt}
        onComplete={() => setOnboarded(true)}
      />
    );
  }
  return (
    <main className="first-run-test-library">
      <h1>Voice library</h1>
      <p>{email}</p>
      <button type="button" onClick={() => void signOut()}>
        Sign out
      </button>
    </main>
  );
}

function FirstRunGate() {
  const status = useAccount((account) => account.status);
  const user = useAccount((account) => account.user);
  if (status === 'loading') return <StartupScreen state="loading" />;
  if (status === 'misconfigured' || !user) return <SignInScreen analytics={analytics} />;
  return <MainView key={user.uid} uid={user.uid} email={user.email} />;
}

const lang = new URLSearchParams(location.search).get('lang');
function Locale({ children }: { children: ReactNode }) {
  return lang ? (
    <I18nProvider store={{ load: () => lang, save: () => undefined }}>{children}</I18nProvider>
  ) : (
    <I18nProvider>{children}</I18nProvider>
  );
}

const root = document.getElementById('root');
if (root) {
  boot({
    root,
    createBridge: (reporter) => createDesktopBridge({ reporter, identity: pageIdentity }),
    load: async () => ({ App: FirstRunGate, wrappers: [AccountProvider] }),
    Locale,
  });
}
