// What the settings tabs work with: the services the screen hands them, its copy of the
// application settings, and what the soundboard shows on the screen.
import type { StoreApi } from 'zustand/vanilla';
import type { LevelDeps } from '../../components/level-meter/microphone-level';
import type { ShortcutProblem } from '../../lib/bridge/bridge';
import type { AppSettings, ElectronBridge } from '../../lib/bridge/types';
import type { Platform } from '../../lib/platform/platform';
import type { FailureReporter } from '../../lib/reporting/failure-reporter';
import type { AppShortcutsState } from '../../services/shortcuts/app-shortcuts';
import type { PageShortcutRegistry } from '../../services/shortcuts/registry';
import type { UsageEvents } from '../../services/virtual-mic/setup';
import type { VoiceChangerState } from '../../services/voice-changer/controller';

// What the soundboard (its store and hotkeys) shows on this screen.
export interface SoundboardPadKey {
  id: string;
  name: string;
  hotkey: string | null;
  problem?: ShortcutProblem | null;
}

export interface SoundboardSettings {
  micVolume: number;
  monitorVolume: number;
  setVolumes(volumes: { micVolume?: number; monitorVolume?: number }): void;
  showMature: boolean;
  setShowMature(show: boolean): void;
  stopHotkey: string | null;
  stopProblem?: ShortcutProblem | null;
  setStopHotkey(accelerator: string | null): void;
  // Every board, with its pads (a null name is the starter board's).
  boards: readonly { id: string; name: string | null; pads: readonly SoundboardPadKey[] }[];
  setPadHotkey(padId: string, accelerator: string | null): void;
}

// What every tab works with.
export interface SettingsServices {
  bridge: ElectronBridge;
  controller: StoreApi<VoiceChangerState>;
  analytics: UsageEvents;
  reporter: FailureReporter;
  registry: PageShortcutRegistry;
  appShortcuts: StoreApi<AppShortcutsState>;
  clipboard: Pick<Clipboard, 'writeText'> | null;
  platform: Platform;
  navigate(path: string): void;
  soundboard?: SoundboardSettings;
  levelDeps?: LevelDeps;
}

export type SwitchSetting = {
  [K in keyof AppSettings]-?: AppSettings[K] extends boolean ? K : never;
}[keyof AppSettings];

export interface SettingsCopy {
  settings: AppSettings;
  update(changes: Partial<AppSettings>): Promise<unknown>;
  // The analytics event every switch sends before it writes.
  settingChanged(setting: string, value: boolean): void;
  // Sends `setting_changed`, then writes the switch.
  setSwitch(field: SwitchSetting, value: boolean): void;
}
