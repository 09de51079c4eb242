/// <reference types="vite/client" />
/// <reference path="../../src/env.d.ts" />
// Test page: every screen that exists so far, one at a time in the same page, in the language the
// store mirror holds, so the languages test can walk them all without reloading. The screens are
// mounted over the real bridge the way the application mounts them: the start-up screens, the
// hardware gate and the engine strip, the sign-in screen, onboarding, the settings screen, and the
// voice library with the creation dialog (REST through the product-service stand-ins, the token in
// the address's fragment). `window.languagesTest.show(name)` switches the screen.
import { useEffect, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import '../../src/styles/app.css';
import { readGpuSupport } from '../../src/lib/bridge/replies';
import './languages-page.css';
import { boot } from '../../src/boot';
import { CustomVoiceDialogHost } from '../../src/components/custom-voice-dialog/CustomVoiceDialogHost';
import { Onboarding } from '../../src/features/onboarding/components/Onboarding';
import { SettingsScreen } from '../../src/features/settings/components/SettingsScreen';
import { SignInScreen } from '../../src/features/sign-in/components/SignInScreen';
import { EnginePreparationStrip } from '../../src/features/startup/components/EnginePreparationStrip';
import { HardwareGate } from '../../src/features/startup/components/HardwareGate';
import { StartupScreen } from '../../src/features/startup/components/StartupScreen';
import { VoiceLibraryScreen } from '../../src/features/voice-library/components/VoiceLibraryScreen';
import { createDesktopBridge } from '../../src/lib/bridge/bridge';
import type { ElectronBridge } from '../../src/lib/bridge/types';
import { SwitchableLocale } from './switchable-locale';
import { failureReporter } from '../../src/lib/reporting/failure-reporter';
import { pageAccountStore } from '../../src/services/api/account-store';
import { configureApi } from '../../src/services/api/http';
import { fetchVoiceLibrary } from '../../src/services/api/voices';
import { createAccount } from '../../src/services/identity/account';
import { IDENTITY_CONFIG } from '../../src/services/identity/config';
import { AccountProvider } from '../../src/services/identity/provider';
import { createRunControl, type RunControl } from '../../src/services/run-control/run-control';
import { createVoiceChangerController, type VoiceChangerController } from '../../src/services/voice-changer/controller';

export const SCREENS = [
  'loading',
  'offline',
  'error',
  'retrying',
  'hardware',
  'integrated',
  'engine',
  'sign-in',
  'onboarding',
  'settings',
  'library',
] as const;
type Screen = (typeof SCREENS)[number];

declare global {
  interface Window {
    languagesTest?: { show(screen: Screen): void };
  }
}

const token = new URLSearchParams(location.hash.slice(1)).get('token');
configureApi({ idToken: async () => token });
const quiet = () => undefined;
const analytics = { trackEvent: quiet, setUserProperties: quiet };
const refreshLibrary = async () =>
  pageAccountStore()
    .getState()
    .setVoiceLibrary(await fetchVoiceLibrary());

function gpu(status: string, reason: string) {
  return {
    getGpuSupport: async () => readGpuSupport({ status, reason, vendor: 'intel', dedicatedMemoryMb: 1024 }),
    setHardwareContext: async () => undefined,
    loadStoreSync: () => null,
    saveStore: async () => undefined,
  };
}

// Nobody signed in, restored at once: the sign-in screen's account and the engine strip's.
const signedOut = createAccount({
  config: IDENTITY_CONFIG,
  sdk: () =>
    ({
      onAuthStateChanged: (observer: (user: null) => void) => (observer(null), quiet),
      takeSessionRefusal: () => null,
    }) as never,
  bridge: {} as never,
  accountStore: { getState: () => ({ serverUser: null }) } as never,
  analytics: { trackEvent: quiet, setUserId: quiet },
  reporter: { report: quiet, classify: () => '' },
  registerUser: async () => ({}),
  fetchVoiceLibrary: async () => [],
});

interface Services {
  bridge: ElectronBridge;
  controller: VoiceChangerController;
  control: RunControl;
}

// The second and third voices' cards show a download that waits and a failed one, with their
// actions (the first is the selected voice, which run control prepares itself).
function useDownloadStates(control: RunControl): void {
  useEffect(() => {
    const [, waiting, failed] = pageAccountStore().getState().voiceLibrary;
    if (!waiting || !failed) return;
    control.setState({
      downloads: {
        [waiting.id]: { phase: 'downloading', progress: 0, error: null, stalled: true },
        [failed.id]: { phase: 'error', progress: 0, error: 'error following redirect: Maximum (5) redirects followed' },
      },
    });
  }, [control]);
}

function LibraryScreen({ control, controller }: Services) {
  const [params, setParams] = useState(() => new URLSearchParams());
  useDownloadStates(control);
  return (
    <div className="languages-test-library">
      <VoiceLibraryScreen
        runControl={control}
        account={pageAccountStore()}
        refreshLibrary={refreshLibrary}
        searchParams={params}
        setSearchParams={setParams}
        signedIn
      />
      <CustomVoiceDialogHost
        inputDeviceName={controller.getState().config.inputDevice}
        refreshLibrary={refreshLibrary}
        selectVoice={(id) => control.getState().selectVoice(id)}
        openExternalUrl={quiet}
        onCreated={quiet}
      />
    </div>
  );
}

function render(screen: Screen, services: Services, voices: Parameters<typeof Onboarding>[0]['voices']): ReactNode {
  switch (screen) {
    case 'loading':
      return <StartupScreen state="loading" />;
    case 'offline':
      return <StartupScreen state="offline" onRetry={quiet} />;
    case 'error':
      return <StartupScreen state="error" onRetry={quiet} />;
    case 'retrying':
      return <StartupScreen state="offline" onRetry={quiet} retrying />;
    case 'hardware':
      return <HardwareGate bridge={gpu('unsupported', 'no_gpu')} track={quiet} />;
    case 'integrated':
      return <HardwareGate bridge={gpu('limited', 'integrated_gpu_only')} track={quiet} />;
    case 'engine':
      return <EnginePreparationStrip status={{ phase: 'downloading', progress: 0.42 }} />;
    case 'sign-in':
      return <SignInScreen analytics={analytics} />;
    case 'onboarding':
      return (
        <Onboarding
          controller={services.controller}
          runControl={services.control}
          voices={voices}
          analytics={analytics}
          startedAt={null}
          onComplete={quiet}
        />
      );
    case 'settings':
      return (
        <div className="languages-test-settings">
          <SettingsScreen
            controller={services.controller}
            analytics={analytics}
            account={{ displayName: 'Ada Lovelace', email: 'ada@example.com', photoURL: null }}
            signOut={quiet}
            navigate={quiet}
            fragment=""
          />
        </div>
      );
    case 'library':
      return <LibraryScreen {...services} />;
  }
}

function Gallery() {
  const [screen, setScreen] = useState<Screen | null>(null);
  const [services] = useState<Services>(() => {
    const bridge = window.electron as ElectronBridge;
    const controller = createVoiceChangerController({ bridge, reporter: failureReporter });
    const control = createRunControl({
      bridge,
      controller,
      account: pageAccountStore(),
      analytics: { ...analytics, recordPerformance: quiet, markFirstVoiceChange: quiet },
      reporter: failureReporter,
      user: () => null,
    });
    return { bridge, controller, control };
  });
  const voices = useStore(pageAccountStore(), (state) => state.voiceLibrary);
  useEffect(() => {
    let live = true;
    void refreshLibrary().then(() => live && (window.languagesTest = { show: setScreen }));
    return () => {
      live = false;
      services.control.dispose();
      services.controller.dispose();
    };
  }, [services]);
  // Each screen starts afresh, as it does when the application navigates to it.
  return (
    screen && (
      <AccountProvider account={signedOut}>
        {<ScreenFrame key={screen}>{render(screen, services, voices)}</ScreenFrame>}
      </AccountProvider>
    )
  );
}

function ScreenFrame({ children }: { children: ReactNode }) {
  return <div className="languages-test-screen">{children}</div>;
}

const root = document.getElementById('root');
if (root) {
  boot({
    root,
    createBridge: (reporter) =>
      createDesktopBridge({ reporter, identity: { idToken: async () => token, handOverToken: async () => undefined } }),
    load: async () => ({ App: Gallery }),
    Locale: SwitchableLocale,
  });
}
