// The interface's root. The gate shows the start-up screen while the account loads, the sign-in
// screen while nobody is signed in (or sign-in is not configured), else the main view of the
// signed-in user. Beside the gate: the title bar (macOS and Windows), the storage banner and,
// once the account has restored its state, the engine preparation banner.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { EnginePreparationStrip } from '../features/startup/components/EnginePreparationStrip';
import { SignInScreen } from '../features/sign-in/components/SignInScreen';
import { OfflineStartupGate } from '../features/startup/components/OfflineStartupGate';
import type { AutoUpdateStatus } from '../lib/bridge/updates';
import { useAccount } from '../services/identity/provider';
import { createEnginePreparation, type EnginePreparation, type EngineStatusView } from '../services/run-control/engine-preparation';
import { EngineBanner } from './banners/EngineBanner';
import { createEngineAnalytics } from './banners/engine-analytics';
import { StorageBanner } from './banners/StorageBanner';
import { UpdateStatusContext } from './frame/UpdateCard';
import { MainView } from './main-view/MainView';
import { shellDeps, ShellDepsContext, useShellDeps, type ShellDeps } from './shell-deps';
import './shell.css';

// The engine status view, from the moment the account has restored its state.
function useEngineStatusView(restored: boolean): EnginePreparation | null {
  const { bridge, analytics } = useShellDeps();
  const [engine, setEngine] = useState<EnginePreparation | null>(null);
  useEffect(() => {
    if (!restored) return;
    const view = createEnginePreparation({ bridge });
    const counted = createEngineAnalytics(analytics);
    const unsubscribe = view.subscribe(({ status }) => status && counted.observe(status));
    setEngine(view);
    return () => {
      unsubscribe();
      counted.dispose();
      view.dispose();
      setEngine(null);
    };
  }, [restored, bridge, analytics]);
  return engine;
}

function useUpdateStatus(): AutoUpdateStatus | null {
  const { bridge } = useShellDeps();
  const [status, setStatus] = useState<AutoUpdateStatus | null>(null);
  useEffect(() => bridge.subscribeAutoUpdateStatus(setStatus), [bridge]);
  return status;
}

const EMPTY_ENGINE_VIEW = createStore<EngineStatusView>()(() => ({ status: null }));

function TitleBar({ engine }: { engine: EnginePreparation | null }) {
  const status = useStore(engine ?? EMPTY_ENGINE_VIEW, (view) => view.status);
  return <EnginePreparationStrip status={status} />;
}

function Gate() {
  const { bridge, analytics, reporter, platform } = useShellDeps();
  const status = useAccount((account) => account.status);
  const user = useAccount((account) => account.user);
  if (status === 'loading') return <OfflineStartupGate />;
  if (status === 'misconfigured' || !user) return <SignInScreen bridge={bridge} analytics={analytics} reporter={reporter} platform={platform} />;
  const { uid, email, displayName, photoURL } = user;
  return <MainView key={uid} user={{ uid, email, displayName, photoURL }} />;
}

function Root() {
  const { platform } = useShellDeps();
  const restored = useAccount((account) => account.restorationComplete);
  const engine = useEngineStatusView(restored);
  const update = useUpdateStatus();
  return (
    <UpdateStatusContext.Provider value={update}>
      <div className="app-root">
        {(platform === 'mac' || platform === 'windows') && <TitleBar engine={engine} />}
        <div className="app-body">
          <Gate />
          <div className="app-banners">
            {engine && <EngineBanner engine={engine} />}
            <StorageBanner />
          </div>
        </div>
      </div>
    </UpdateStatusContext.Provider>
  );
}

// `deps` replaces the page's services (tests).
export function App({ deps }: { deps?: Partial<ShellDeps> }) {
  const [resolved] = useState(() => shellDeps(deps));
  return (
    <ShellDepsContext.Provider value={resolved}>
      <Root />
    </ShellDepsContext.Provider>
  );
}
