// The two key backends the registry serves owners' keys through: the application's key listener
// (keys set by owner, `key_listener_status`, `set_key_shortcut`) and, where the listener is not
// available, the shell's global shortcuts (keys set by accelerator, presses reported with the
// event `global-shortcut`).
import { desktop, GLOBAL_SHORTCUT_EVENT, type GlobalShortcutEvent } from '../../lib/shell/desktop';
import { invoke, listen } from '../../lib/shell/transport';

export type ShortcutHandler = (pressed: boolean) => void;

export interface ListenerStatus {
  available: boolean;
  canRequest: boolean;
  restartNeeded: boolean;
}

const ignore = () => undefined;

function readStatus(value: unknown): ListenerStatus {
  const fields = value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  return {
    available: fields['available'] === true,
    canRequest: fields['canRequest'] === true,
    restartNeeded: fields['restartNeeded'] === true,
  };
}

export async function listenerStatus(): Promise<ListenerStatus> {
  try {
    return readStatus(await invoke('key_listener_status'));
  } catch {
    return { available: false, canRequest: false, restartNeeded: false };
  }
}

// Gives the owner's key to the key listener (null takes it away); false when the listener refused.
export async function setListenerKey(owner: string, accelerator: string | null): Promise<boolean> {
  try {
    await invoke('set_key_shortcut', { owner, accelerator });
    return true;
  } catch {
    return false;
  }
}

export interface SystemKeys {
  // Hears the shell's presses and hands each to the handler of its accelerator.
  listen(): Promise<void>;
  // Takes `old` away and registers `accelerator` with its handler (null: none); false when the
  // shell refused it. The first call clears whatever the shell held from an earlier page.
  set(old: string | undefined, accelerator: string | null, handler: ShortcutHandler | null): Promise<boolean>;
  // Takes an accelerator away from the shell.
  take(accelerator: string): Promise<void>;
}

export function createSystemKeys(): SystemKeys {
  // The handlers of the shell's global shortcuts, by the accelerator registered.
  const systemHandlers = new Map<string, ShortcutHandler>();
  let clearedSystem = false;

  async function listenToSystem(): Promise<void> {
    await listen(GLOBAL_SHORTCUT_EVENT, (payload) => {
      const { accelerator, state: keyState } = (payload ?? {}) as Partial<GlobalShortcutEvent>;
      if (typeof accelerator !== 'string') return;
      systemHandlers.get(accelerator)?.(keyState === 'pressed');
    }).catch(ignore);
  }

  async function setSystemKey(old: string | undefined, accelerator: string | null, handler: ShortcutHandler | null) {
    if (!clearedSystem) {
      clearedSystem = true;
      await desktop.unregisterAllShortcuts().catch(ignore);
      systemHandlers.clear();
    }
    if (old !== undefined) {
      systemHandlers.delete(old);
      await desktop.unregisterShortcut(old).catch(ignore);
    }
    if (accelerator === null || !handler) return true;
    try {
      await desktop.registerShortcut(accelerator);
    } catch {
      return false;
    }
    systemHandlers.set(accelerator, handler);
    return true;
  }

  function take(accelerator: string): Promise<void> {
    systemHandlers.delete(accelerator);
    return desktop.unregisterShortcut(accelerator).catch(ignore);
  }

  return { listen: listenToSystem, set: setSystemKey, take };
}
