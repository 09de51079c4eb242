// The page's keyboard-shortcut registry: one accelerator per owner ("voice-changer-toggle",
// "app:voiceOn", "soundboard:<pad id>", "soundboard:stop"), served by one of two key backends:
// the application's key listener (`key_listener_status`, `set_key_shortcut`, the event
// `key-shortcut`) or, where the listener is not available, the shell's global shortcuts.
// Registrations run strictly one after another; failures come back as "in_use" or "taken" and
// never throw.
//
// Its parts: the key backends (`key-backends.ts`), what the parts share (`registry-core.ts`), the
// backend's detection and upgrade (`backend-detection.ts`), registering (`key-registration.ts`)
// and suspension (`key-suspension.ts`).
import type { ShortcutRegistry } from '../../lib/bridge/bridge';
import { createBackendDetection } from './backend-detection';
import { createRegistration } from './key-registration';
import { createSuspension } from './key-suspension';
import { createRegistryCore, type KeyBackend, type RegistryState } from './registry-core';

export { INPUT_MONITORING_URL, KEY_SHORTCUT_EVENT } from './backend-detection';
export type { ShortcutHandler } from './key-backends';
export type { KeyBackend, RegistryState } from './registry-core';

export interface PageShortcutRegistry extends ShortcutRegistry {
  // Finds the key backend once per page; later calls answer the same.
  detect(): Promise<KeyBackend>;
  // Moves every registration to the key listener once it is available.
  upgrade(): Promise<void>;
  // Asks for the key-listener permission, at most once per page, where that makes sense.
  requestOnce(): Promise<void>;
  // Asks for the permission and opens the system's Input Monitoring settings.
  openPermissionSettings(): Promise<void>;
  // Takes every registered key away from its backend and keeps handlers from firing until the
  // returned function is called (once), which gives the keys back.
  suspend(): () => void;
  owners(): { owner: string; accelerator: string }[];
  getState(): RegistryState;
  subscribe(listener: (state: RegistryState) => void): () => void;
}

export interface RegistryOptions {
  // Where the window's focus arrives; the registry tries to upgrade on each focus.
  focusTarget?: EventTarget | null;
}

export function createShortcutRegistry(options: RegistryOptions = {}): PageShortcutRegistry {
  const focusTarget =
    options.focusTarget === undefined ? (typeof window === 'undefined' ? null : window) : options.focusTarget;
  const core = createRegistryCore();
  const suspension = createSuspension(core);
  const { detect, upgrade, requestOnce, openPermissionSettings } = createBackendDetection(
    core,
    suspension,
    focusTarget,
  );
  const { register } = createRegistration(core, suspension, detect);

  return {
    register,
    detect,
    upgrade,
    requestOnce,
    openPermissionSettings,
    suspend: suspension.suspend,
    owners: () => [...core.entries].map(([owner, entry]) => ({ owner, accelerator: entry.accelerator })),
    getState: core.getState,
    subscribe: core.subscribe,
  };
}

let pageRegistry: PageShortcutRegistry | undefined;

// The page's registry: the bridge registers the voice-changer toggle with it, the screens
// everything else.
export function pageShortcutRegistry(): PageShortcutRegistry {
  return (pageRegistry ??= createShortcutRegistry());
}
