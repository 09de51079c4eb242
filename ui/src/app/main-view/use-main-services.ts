// The main view's long-lived services, made once per signed-in user and ended with the view:
// the voice-changer controller, voice selection and run control, and the application shortcuts
// bound to run control's actions.
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../../lib/locale/provider';
import { voiceDisplayName } from '../../services/api/library';
import type { VirtualMicNames } from '../../services/devices/own-devices';
import { overridesFor, type ReferenceOverride } from '../../services/dev-overrides/overrides';
import { createRunControl, type RunControl, type ShortcutAction, type SignedInUser } from '../../services/run-control/run-control';
import { APP_ACTIONS, bindAppShortcuts } from '../../services/shortcuts/app-shortcuts';
import { createVoiceChangerController, type VoiceChangerController } from '../../services/voice-changer/controller';
import { useShellDeps } from '../shell-deps';

export interface MainServices {
  controller: VoiceChangerController;
  runControl: RunControl;
}

export interface MainServiceInputs {
  user: SignedInUser;
  // State of the main view that the services read when they need it.
  referenceOverride: () => ReferenceOverride | null;
  virtualMicStatus: () => VirtualMicNames | null;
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
      formatCount: (count) => new Intl.NumberFormat(latest.current.locale).format(count),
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
    setServices({ controller, runControl });
    return () => {
      live = false;
      unbind();
      runControl.dispose();
      controller.dispose();
    };
  }, [deps, uid, email]);

  return services;
}
