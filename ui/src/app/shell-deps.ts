// What the page shell works with: the page's own services by default, replaced in tests.
import { createContext, useContext } from 'react';
import type { StoreApi } from 'zustand/vanilla';
import type { LevelDeps } from '../components/level-meter/microphone-level';
import type { ElectronBridge } from '../lib/bridge/types';
import { currentPlatform, type Platform } from '../lib/platform/platform';
import { failureReporter, type FailureReporter } from '../lib/reporting/failure-reporter';
import { analytics as pageAnalytics } from '../services/analytics/analytics';
import type { Analytics } from '../services/analytics/client';
import { pageAccountStore, type AccountStore } from '../services/api/account-store';
import { pageDevOverrides, type DevOverridesStore } from '../services/dev-overrides/overrides';
import { browserNextFrame, type NextFrame } from '../services/run-control/engine-preparation';
import type { RunControlOptions } from '../services/run-control/run-control';
import { pageAppShortcuts, type AppShortcutsState } from '../services/shortcuts/app-shortcuts';
import { pageShortcutRegistry, type PageShortcutRegistry } from '../services/shortcuts/registry';
import type { ControllerOptions } from '../services/voice-changer/controller';

export type ShellAnalytics = Pick<
  Analytics,
  'trackEvent' | 'setUserProperties' | 'recordPerformance' | 'markFirstVoiceChange'
>;

export interface ShellDeps {
  bridge: ElectronBridge;
  analytics: ShellAnalytics;
  reporter: FailureReporter;
  accountStore: StoreApi<AccountStore>;
  devOverrides: StoreApi<DevOverridesStore>;
  shortcuts: PageShortcutRegistry;
  appShortcuts: StoreApi<AppShortcutsState>;
  platform: Platform;
  nextFrame: NextFrame;
  // Resolves once the page's fonts are loaded.
  fontsReady: () => Promise<unknown>;
  reload: () => void;
  // Passed on to the services the main view creates.
  controllerOptions?: Partial<ControllerOptions>;
  runControlOptions?: Partial<RunControlOptions>;
  levelDeps?: LevelDeps;
}

export function shellDeps(overrides: Partial<ShellDeps> = {}): ShellDeps {
  const bridge = overrides.bridge ?? window.electron;
  if (!bridge) throw new Error('The page bridge is not installed yet.');
  return {
    bridge,
    analytics: overrides.analytics ?? pageAnalytics,
    reporter: overrides.reporter ?? failureReporter,
    accountStore: overrides.accountStore ?? pageAccountStore(),
    devOverrides: overrides.devOverrides ?? pageDevOverrides(),
    shortcuts: overrides.shortcuts ?? pageShortcutRegistry(),
    appShortcuts: overrides.appShortcuts ?? pageAppShortcuts(),
    platform: overrides.platform ?? currentPlatform(),
    nextFrame: overrides.nextFrame ?? browserNextFrame,
    fontsReady: overrides.fontsReady ?? (() => document.fonts?.ready ?? Promise.resolve()),
    reload: overrides.reload ?? (() => window.location.reload()),
    controllerOptions: overrides.controllerOptions,
    runControlOptions: overrides.runControlOptions,
    levelDeps: overrides.levelDeps,
  };
}

export const ShellDepsContext = createContext<ShellDeps | null>(null);

export function useShellDeps(): ShellDeps {
  const deps = useContext(ShellDepsContext);
  if (!deps) throw new Error('useShellDeps must be used inside ShellDepsContext.');
  return deps;
}
