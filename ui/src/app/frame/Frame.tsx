// The application frame: the sidebar, the content surface with the current route's screen, the
// notices above the dock, and the dock, each behind an error boundary of its own. Every path change is counted as a `screen_view`; for
// developers Ctrl+D (Cmd+D on macOS) opens the developer route.
import { useEffect, useMemo, useRef } from 'react';
import { useStore } from 'zustand';
import { CustomVoiceDialogHost } from '../../components/custom-voice-dialog/CustomVoiceDialogHost';
import { DevPanel } from '../../features/dev-panel/components/DevPanel';
import { SoundboardScreen } from '../../features/soundboard/components/SoundboardScreen';
import { VoiceLibraryScreen } from '../../features/voice-library/components/VoiceLibraryScreen';
import { shellActionFailed } from '../../lib/dropped-failures';
import { useTranslation } from '../../lib/locale/provider';
import type { Platform } from '../../lib/platform/platform';
import { useLocation, useRouter } from '../../lib/router/router';
import { openCustomVoiceDialog, useCustomVoiceDialog } from '../../services/custom-voices/dialog';
import { shownIdentity, type AccountIdentity } from '../../services/dev-overrides/developers';
import { useAccount } from '../../services/identity/provider';
import { overridesFor, type ReferenceOverride } from '../../services/dev-overrides/overrides';
import { Dock } from '../dock/Dock';
import type { MainServices } from '../main-view/use-main-services';
import { Notices } from '../notices/Notices';
import { PartBoundary } from '../PartBoundary';
import { matchRoute, screenName } from '../routes';
import { useShellDeps } from '../shell-deps';
import { PRESENTATION_HIDDEN_VOICE_IDS } from './presentation';
import { SettingsRoute } from './SettingsRoute';
import { Sidebar } from './Sidebar';

// Whether a key press is the developer route's shortcut: Cmd+D on macOS, Ctrl+D elsewhere,
// without Alt, Shift or the other of the two, not repeated, not while composing text.
export function isDevShortcut(event: KeyboardEvent, platform: Platform): boolean {
  const mac = platform === 'mac';
  const primary = mac ? event.metaKey : event.ctrlKey;
  const other = mac ? event.ctrlKey : event.metaKey;
  if (!primary || other || event.altKey || event.shiftKey || event.repeat || event.isComposing) return false;
  return event.code === 'KeyD' || event.key.toLowerCase() === 'd';
}

// The content surface is named after the screen it shows.
const SCREEN_TITLES = { library: 'nav.voiceLibrary', sounds: 'nav.sounds', settings: 'nav.settings' } as const;

export interface FrameProps {
  services: MainServices;
  account: AccountIdentity;
  developer: boolean;
  micDenied: boolean;
  referenceOverride: ReferenceOverride | null;
  onReferenceOverrideChange(override: ReferenceOverride | null): void;
  signOut(): Promise<unknown>;
}

export function Frame(props: FrameProps) {
  const { services, account, developer, micDenied, referenceOverride, onReferenceOverrideChange, signOut } = props;
  const { controller, runControl, refreshLibrary } = services;
  const t = useTranslation();
  const deps = useShellDeps();
  const { analytics, platform } = deps;
  const router = useRouter();
  const location = useLocation();
  const entry = useStore(router.store, (state) => state.index);
  const presentationMode = useStore(deps.devOverrides, (state) => overridesFor(state, account.email).presentationMode);
  const inputDevice = useStore(controller, (state) => state.config.inputDevice);
  const running = useStore(controller, (state) => state.status.state === 'running');
  const selectedVoiceId = useStore(runControl, (state) => state.selectedVoiceId);
  const voices = useStore(deps.accountStore, (state) => state.voiceLibrary);
  const creatingVoice = useCustomVoiceDialog((state) => state.open);
  // The sidebar's create button while the dialog it opened is open: it takes the focus back.
  const createButton = useRef<HTMLButtonElement | null>(null);
  const frameMain = useRef<HTMLDivElement>(null);
  const navigate = router.navigate;
  const refreshServerUser = useAccount((value) => value.refreshServerUser);
  const retryServices = () => Promise.all([refreshServerUser(), refreshLibrary()]);

  useEffect(() => {
    if (creatingVoice) return;
    createButton.current?.focus();
    createButton.current = null;
  }, [creatingVoice]);

  useEffect(() => {
    analytics.trackEvent('screen_view', { screen_name: screenName(location.path) });
  }, [analytics, location.path]);

  useEffect(() => {
    if (!developer) return;
    const onKey = (event: KeyboardEvent) => {
      if (!isDevShortcut(event, platform)) return;
      event.preventDefault();
      navigate('/dev');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [developer, platform, navigate]);

  const searchParams = useMemo(() => new URLSearchParams(location.search), [location.search]);
  const match = matchRoute(location.path);
  let content = null;
  if ('screen' in match) {
    if (match.screen === 'library') {
      content = (
        <VoiceLibraryScreen
          runControl={runControl}
          account={deps.accountStore}
          refreshLibrary={refreshLibrary}
          searchParams={searchParams}
          setSearchParams={(next) => navigate(`${location.path}${next.size > 0 ? `?${next}` : ''}`, { replace: true })}
          hiddenVoiceIds={presentationMode ? PRESENTATION_HIDDEN_VOICE_IDS : undefined}
          signedIn
        />
      );
    } else if (match.screen === 'sounds') {
      content = (
        <SoundboardScreen
          soundboard={services.soundboard}
          analytics={analytics}
          bridge={deps.bridge}
          shortcuts={deps.shortcuts}
          voices={voices}
          running={running}
          selectedVoiceId={selectedVoiceId}
          onSelectVoice={(voiceId) => void runControl.getState().onSelectVoice(voiceId)}
          searchParams={searchParams}
        />
      );
    } else if (match.screen === 'settings') {
      content = (
        <SettingsRoute
          // A new visit (the account menu's link among them) opens the tab its fragment names.
          key={entry}
          controller={controller}
          soundboard={services.soundboard}
          analytics={analytics}
          account={account}
          presentationMode={presentationMode}
          signOut={signOut}
          navigate={navigate}
          fragment={location.hash}
          shortcuts={deps.shortcuts}
          appShortcuts={deps.appShortcuts}
          bridge={deps.bridge}
          reporter={deps.reporter}
          platform={platform}
          levelDeps={deps.levelDeps}
        />
      );
    } else {
      content = (
        <DevPanel
          controller={controller}
          referenceOverride={referenceOverride}
          onReferenceOverrideChange={onReferenceOverrideChange}
          signOut={signOut}
          overrides={deps.devOverrides}
          bridge={deps.bridge}
          reload={deps.reload}
        />
      );
    }
  }

  return (
    <div className="frame">
      <PartBoundary>
        <Sidebar
          location={location}
          navigate={navigate}
          identity={presentationMode ? shownIdentity(account) : account}
          onCreateVoice={(button) => {
            createButton.current = button;
            openCustomVoiceDialog();
          }}
          // The account is cleared on the page first; the SDK's sign-out only forgets its local copy.
          onSignOut={() => void signOut().catch(() => undefined)}
        />
      </PartBoundary>
      <div ref={frameMain} className="frame-main">
        {/* The first stop after the sidebar: past the screen (a whole grid of voices) to the dock. */}
        <button
          type="button"
          className="skip-link"
          onClick={() => frameMain.current?.querySelector<HTMLElement>('.dock button')?.focus()}
        >
          {t('nav.skipToDock')}
        </button>
        <main
          className="frame-content"
          aria-label={'screen' in match && match.screen !== 'dev' ? t(SCREEN_TITLES[match.screen]) : undefined}
        >
          {/* Another screen starts with a boundary of its own. */}
          <PartBoundary key={'screen' in match ? match.screen : ''}>{content}</PartBoundary>
        </main>
        <PartBoundary>
          <Notices runControl={runControl} micDenied={micDenied} retryServices={retryServices} />
        </PartBoundary>
        <PartBoundary>
          <Dock
            controller={controller}
            runControl={runControl}
            referenceOverride={referenceOverride}
            navigate={navigate}
            soundboard={services.soundboard}
          />
        </PartBoundary>
      </div>
      <CustomVoiceDialogHost
        inputDeviceName={inputDevice}
        refreshLibrary={refreshLibrary}
        selectVoice={(voiceId) => runControl.getState().selectVoice(voiceId)}
        openExternalUrl={(url) => void deps.bridge.openExternalUrl({ url }).catch(shellActionFailed)}
        onCreated={() => navigate('/?tab=my-voices')}
      />
    </div>
  );
}
