// The main view, one per signed-in user: its services, its start-up, and what it shows: the
// loading screen while the onboarding flag is unknown, onboarding while it is false, else the
// frame with the routes, the notices and the dock; the reveal overlay covers the first paint.
import { useCallback, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { Onboarding } from '../../features/onboarding/components/Onboarding';
import { StartupScreen } from '../../features/startup/components/StartupScreen';
import { createRouter, RouterContext } from '../../lib/router/router';
import { isDeveloper } from '../../services/dev-overrides/developers';
import type { ReferenceOverride } from '../../services/dev-overrides/overrides';
import { useAccount } from '../../services/identity/provider';
import { Frame } from '../frame/Frame';
import { PartBoundary } from '../PartBoundary';
import { RevealOverlay } from '../RevealOverlay';
import { redirectFor } from '../routes';
import { useShellDeps } from '../shell-deps';
import { pushBeforeSignOut, useMainServices } from './use-main-services';
import { useMicrophoneDenied, useOnboarding, useSignedInUserLine, useVirtualMicStatus } from './use-start-up';

export interface MainViewUser {
  uid: string;
  email: string | null;
  displayName: string | null;
  photoURL: string | null;
}

export function MainView({ user }: { user: MainViewUser }) {
  const deps = useShellDeps();
  const signOutUser = useAccount((account) => account.signOutUser);
  const developer = isDeveloper(user.email);
  const [router] = useState(() => createRouter('/', (location) => redirectFor(location, developer)));

  // The developer's reference sample: state of this view, gone with it.
  const [referenceOverride, setReferenceOverride] = useState<ReferenceOverride | null>(null);
  const override = useRef(referenceOverride);
  override.current = referenceOverride;
  const virtualMicStatus = useVirtualMicStatus();
  const services = useMainServices({
    user: { uid: user.uid, email: user.email },
    referenceOverride: useCallback(() => override.current, []),
    virtualMicStatus,
  });
  useSignedInUserLine(services?.controller ?? null, user.uid, user.email);
  const onboarding = useOnboarding();
  const micDenied = useMicrophoneDenied();
  const voices = useStore(deps.accountStore, (state) => state.voiceLibrary);
  // Every sign-out of the frame (account menu, settings, developer panel) comes through here.
  const signOut = useCallback(async () => {
    if (services) await pushBeforeSignOut(services.soundboard.sync);
    await signOutUser();
  }, [services, signOutUser]);

  if (!services || onboarding.completed === null) return <StartupScreen state="loading" />;
  return (
    <RouterContext.Provider value={router}>
      {onboarding.completed ? (
        <Frame
          services={services}
          account={{ displayName: user.displayName, email: user.email, photoURL: user.photoURL }}
          developer={developer}
          micDenied={micDenied}
          referenceOverride={referenceOverride}
          onReferenceOverrideChange={setReferenceOverride}
          signOut={signOut}
        />
      ) : (
        <PartBoundary>
          <Onboarding
            controller={services.controller}
            runControl={services.runControl}
            voices={voices}
            analytics={deps.analytics}
            startedAt={onboarding.startedAt}
            onComplete={onboarding.complete}
            bridge={deps.bridge}
            reporter={deps.reporter}
            platform={deps.platform}
            levelDeps={deps.levelDeps}
          />
        </PartBoundary>
      )}
      <RevealOverlay key={onboarding.completed ? 'frame' : 'onboarding'} />
    </RouterContext.Provider>
  );
}
