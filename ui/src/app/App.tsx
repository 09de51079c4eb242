// The interface's root. The gate shows the start-up screen while the account loads, the sign-in
// screen while nobody is signed in (or sign-in is not configured), else the main view of the
// signed-in user; when the user leaves (signing out, a refused session, another account), a
// running voice is ended first. Beside the gate: the title bar (macOS and Windows), the storage
// banner and, once the account has restored its state, the engine preparation banner (its
// failure shows among the main view's notices, which read the engine view from the context).
import { useEffect, useState } from 'react';
import { EnginePreparationStrip } from '../features/startup/components/EnginePreparationStrip';
import { SignInScreen } from '../features/sign-in/components/SignInScreen';
import { OfflineStartupGate } from '../features/startup/components/OfflineStartupGate';
import type { AutoUpdateStatus } from '../lib/bridge/updates';
import { useAccount } from '../services/identity/provider';
import { createEnginePreparation, type EnginePreparation } from '../services/run-control/engine-preparation';
import { EngineBanner, EngineViewContext, useEngineStatus } from './banners/EngineBanner';
import { createEngineAnalytics } from './banners/engine-analytics';
import { StorageBanner } from './banners/StorageBanner';
import { StoreRecoveryBanner } from './banners/StoreRecoveryBanner';
import { StartupScreen } from '../features/startup/components/StartupScreen';
import type { ElectronBridge } from '../lib/bridge/types';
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

function TitleBar({ engine }: { engine: EnginePreparation | null }) {
  return <EnginePreparationStrip status={useEngineStatus(engine)} />;
}

// How long the gate waits for a running voice to end before it shows what comes next.
export const LEAVE_STOP_LIMIT_MS = 15_000;
const ACTIVE_STATES: readonly unknown[] = ['starting', 'running', 'stopping'];

// Ends the voice changer's run, if one is under way: the engine's run stops and the backend puts
// the default microphone back. Failures are logged; what comes next shows all the same.
export async function endRunOnLeaving(
  bridge: Pick<ElectronBridge, 'getVoiceTransformationStatus' | 'stopVoiceTransformation'>,
  limit = LEAVE_STOP_LIMIT_MS,
): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, limit);
  });
  const stop = async () => {
    const status = await bridge.getVoiceTransformationStatus();
    if (status && ACTIVE_STATES.includes(status.state)) await bridge.stopVoiceTransformation();
  };
  await Promise.race([
    stop().catch((error: unknown) =>
      console.warn('[voice-changer]', 'Could not stop the voice changer on leaving:', error),
    ),
    late,
  ]);
  clearTimeout(timer);
}

function Gate() {
  const { bridge, analytics, reporter, platform } = useShellDeps();
  const status = useAccount((account) => account.status);
  const user = useAccount((account) => account.user);
  const uid = user?.uid ?? null;
  // The user whose main view shows; it changes only once a running voice has ended.
  const [shownUid, setShownUid] = useState<string | null>(uid);
  const leaving = shownUid !== null && shownUid !== uid;
  if (!leaving && shownUid !== uid) setShownUid(uid);
  useEffect(() => {
    if (!leaving) return;
    let live = true;
    void endRunOnLeaving(bridge).then(() => live && setShownUid(uid));
    return () => {
      live = false;
    };
  }, [leaving, uid, bridge]);

  if (leaving) return <StartupScreen state="loading" />;
  if (status === 'loading') return <OfflineStartupGate />;
  if (status === 'misconfigured' || !user)
    return <SignInScreen bridge={bridge} analytics={analytics} reporter={reporter} platform={platform} />;
  const { email, displayName, photoURL } = user;
  return <MainView key={user.uid} user={{ uid: user.uid, email, displayName, photoURL }} />;
}

function Root() {
  const { platform } = useShellDeps();
  const restored = useAccount((account) => account.restorationComplete);
  const engine = useEngineStatusView(restored);
  const update = useUpdateStatus();
  return (
    <UpdateStatusContext.Provider value={update}>
      <EngineViewContext.Provider value={engine}>
        <div className="app-root">
          {(platform === 'mac' || platform === 'windows') && <TitleBar engine={engine} />}
          <div className="app-body">
            <Gate />
            <div className="app-banners">
              {engine && <EngineBanner engine={engine} />}
              <StorageBanner />
              <StoreRecoveryBanner />
            </div>
          </div>
        </div>
      </EngineViewContext.Provider>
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
