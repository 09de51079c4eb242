// The main view's long-lived services, made once per signed-in user and ended with the view:
// the voice-changer controller, voice selection and run control, the application shortcuts bound
// to run control's actions, the soundboard (its devices following the voice configuration) and
// the local API's requests the pages answer.
import { useEffect, useRef, useState } from 'react';
import { formatNumber } from '../../lib/locale/numbers';
import { useI18n } from '../../lib/locale/provider';
import { voiceDisplayName } from '../../services/api/library';
import { fetchVoiceLibrary } from '../../services/api/voices';
import { startLocalApiHandlers, type CustomVoiceMedia } from '../../services/local-api/handlers';
import { createSoundboard, type Soundboard } from '../../services/soundboard/soundboard';
import type { BoardSync } from '../../services/soundboard/sync';
import type { VirtualMicNames } from '../../services/devices/own-devices';
import { overridesFor, type ReferenceOverride } from '../../services/dev-overrides/overrides';
import {
  createRunControl,
  type RunControl,
  type ShortcutAction,
  type SignedInUser,
} from '../../services/run-control/run-control';
import { APP_ACTIONS, bindAppShortcuts } from '../../services/shortcuts/app-shortcuts';
import type { VoiceConfig } from '../../services/voice-changer/config';
import { createVoiceChangerController, type VoiceChangerController } from '../../services/voice-changer/controller';
import { useShellDeps } from '../shell-deps';

export interface MainServices {
  controller: VoiceChangerController;
  runControl: RunControl;
  soundboard: Soundboard;
  // Fetches the voice list again into the account store.
  refreshLibrary(): Promise<void>;
}

export interface MainServiceInputs {
  user: SignedInUser;
  // State of the main view that the services read when they need it.
  referenceOverride: () => ReferenceOverride | null;
  virtualMicStatus: () => VirtualMicNames | null;
}

// The soundboard's devices: its output is the voice changer's output, the monitor the monitor
// device while monitoring is on, the headphones the monitor device.
export function soundboardDevices(config: Pick<VoiceConfig, 'outputDevice' | 'monitorDevice' | 'monitorEnabled'>) {
  const device = (id: string) => (id.trim() === '' ? null : id);
  return {
    output: device(config.outputDevice),
    monitor: config.monitorEnabled ? device(config.monitorDevice) : null,
    headphones: device(config.monitorDevice),
  };
}

// How long signing out waits for the soundboard's pending changes.
export const SIGN_OUT_PUSH_LIMIT_MS = 3_000;

// Pushes the soundboard's pending changes while the identity is still there. A failed or slow
// push is logged and does not hold up signing out; the changes stay on this computer.
export async function pushBeforeSignOut(sync: Pick<BoardSync, 'flush'>, limit = SIGN_OUT_PUSH_LIMIT_MS): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<'late'>((resolve) => {
    timer = setTimeout(() => resolve('late'), limit);
  });
  const outcome = await Promise.race([sync.flush().catch(() => false), late]);
  clearTimeout(timer);
  if (outcome === 'late')
    console.warn('[soundboard]', `Board changes still unsent after ${limit} ms; signing out without them.`);
  else if (!outcome) console.warn('[soundboard]', 'Board changes could not be sent before signing out.');
}

// Sample and picture preparation for the local API's custom voices, loaded on first use.
async function customVoiceMedia(): Promise<CustomVoiceMedia> {
  const [media, sample, image] = await Promise.all([
    import('../../services/custom-voices/media'),
    import('../../services/custom-voices/sample'),
    import('../../services/custom-voices/image'),
  ]);
  return {
    convertLocalMediaToWav: (file, fileName, onProgress) => media.convertLocalMediaToWav(file, fileName, onProgress),
    prepareCustomVoiceSample: (file) => sample.prepareCustomVoiceSample(file),
    prepareCustomVoiceImage: image.prepareCustomVoiceImage,
  };
}

// Null until the services exist (the first effect).
export function useMainServices({ user, referenceOverride, virtualMicStatus }: MainServiceInputs): MainServices | null {
  const deps = useShellDeps();
  const { t, locale } = useI18n();
  const latest = useRef({ t, locale, referenceOverride, virtualMicStatus });
  latest.current = { t, locale, referenceOverride, virtualMicStatus };
  const [services, setServices] = useState<MainServices | null>(null);
  const { uid, email } = user;

  useEffect(() => {
    const { bridge, reporter, analytics, devOverrides, accountStore } = deps;
    const controller = createVoiceChangerController({
      bridge,
      reporter,
      overrides: () => {
        const { latencyOverride, testInputFile } = overridesFor(devOverrides.getState(), email);
        return { latencyOverride, testInputFile };
      },
      formatCount: (count) => formatNumber(latest.current.locale, count),
      ...deps.controllerOptions,
    });
    const runControl = createRunControl({
      bridge,
      controller,
      account: accountStore,
      analytics,
      reporter,
      user: () => ({ uid, email }),
      referenceOverride: () => latest.current.referenceOverride(),
      virtualMicStatus: () => latest.current.virtualMicStatus(),
      voiceName: (voice) => voiceDisplayName(voice, latest.current.t),
      ...deps.runControlOptions,
    });
    // The keys stay registered after sign-out; their actions then do nothing.
    let live = true;
    const { shortcutActions } = runControl.getState();
    const actions = Object.fromEntries(
      APP_ACTIONS.map((action: ShortcutAction) => [action, () => live && shortcutActions[action]()]),
    ) as Record<ShortcutAction, () => void>;
    const unbind = bindAppShortcuts(deps.appShortcuts, deps.shortcuts, actions);

    const refreshLibrary = async () => accountStore.getState().setVoiceLibrary(await fetchVoiceLibrary());
    const soundboard = createSoundboard({
      bridge,
      analytics,
      user: () => ({ uid }),
      shortcuts: deps.shortcuts,
      selectVoice: (voiceId) => void runControl.getState().onSelectVoice(voiceId),
    });
    const followDevices = (config: VoiceConfig) => soundboard.outputs.setDevices(soundboardDevices(config));
    followDevices(controller.getState().config);
    const unfollow = controller.subscribe((next, previous) => {
      if (next.config !== previous.config) followDevices(next.config);
    });
    const localApi = startLocalApiHandlers({
      bridge,
      soundboard,
      account: accountStore,
      runControl,
      controller,
      media: customVoiceMedia,
      refreshLibrary,
      t: (key, values) => latest.current.t(key, values),
    });

    setServices({ controller, runControl, soundboard, refreshLibrary });
    return () => {
      live = false;
      localApi.dispose();
      unfollow();
      soundboard.dispose();
      unbind();
      runControl.dispose();
      controller.dispose();
    };
  }, [deps, uid, email]);

  return services;
}
