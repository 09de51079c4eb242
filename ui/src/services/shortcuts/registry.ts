// The page's keyboard-shortcut registry: one accelerator per owner ("voice-changer-toggle",
// "app:voiceOn", "soundboard:<pad id>", "soundboard:stop"), served by one of two key backends:
// the application's key listener (`key_listener_status`, `set_key_shortcut`, the event
// `key-shortcut`) or, where the listener is not available, the shell's global shortcuts.
// Registrations run strictly one after another; failures come back as "in_use" or "taken" and
// never throw.
import type { ShortcutProblem, ShortcutRegistry } from '../../lib/bridge/bridge';
import { desktop, GLOBAL_SHORTCUT_EVENT, type GlobalShortcutEvent } from '../../lib/shell/desktop';
import { invoke, listen } from '../../lib/shell/transport';
import { sameAccelerator } from './accelerator';

export type KeyBackend = 'listener' | 'system';

export interface RegistryState {
  backend: KeyBackend | null;
  canRequest: boolean;
  restartNeeded: boolean;
}

export type ShortcutHandler = (pressed: boolean) => void;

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

export const INPUT_MONITORING_URL = 'x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent';
export const KEY_SHORTCUT_EVENT = 'key-shortcut';

interface Entry {
  accelerator: string;
  handler: ShortcutHandler;
}

interface ListenerStatus {
  available: boolean;
  canRequest: boolean;
  restartNeeded: boolean;
}

export interface RegistryOptions {
  // Where the window's focus arrives; the registry tries to upgrade on each focus.
  focusTarget?: EventTarget | null;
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

async function listenerStatus(): Promise<ListenerStatus> {
  try {
    return readStatus(await invoke('key_listener_status'));
  } catch {
    return { available: false, canRequest: false, restartNeeded: false };
  }
}

export function createShortcutRegistry(options: RegistryOptions = {}): PageShortcutRegistry {
  const focusTarget =
    options.focusTarget === undefined ? (typeof window === 'undefined' ? null : window) : options.focusTarget;
  const entries = new Map<string, Entry>();
  // The handlers of the shell's global shortcuts, by the accelerator registered.
  const systemHandlers = new Map<string, ShortcutHandler>();
  const subscribers = new Set<(state: RegistryState) => void>();
  let state: RegistryState = { backend: null, canRequest: false, restartNeeded: false };
  let detection: Promise<KeyBackend> | undefined;
  let queue: Promise<unknown> = Promise.resolve();
  let suspended = 0;
  let requested = false;
  let clearedSystem = false;
  let listening = false;
  let focusWatched = false;

  function setState(changes: Partial<RegistryState>): void {
    state = { ...state, ...changes };
    for (const subscriber of [...subscribers]) subscriber(state);
  }

  // Runs after every earlier registration, whatever became of it.
  function inTurn<T>(task: () => Promise<T>): Promise<T> {
    const run = queue.then(task, task);
    queue = run.catch(ignore);
    return run;
  }

  async function listenToKeys(): Promise<void> {
    if (listening) return;
    listening = true;
    try {
      await listen(KEY_SHORTCUT_EVENT, (payload) => {
        const { owner, pressed } = (payload ?? {}) as { owner?: unknown; pressed?: unknown };
        if (suspended > 0 || typeof owner !== 'string' || typeof pressed !== 'boolean') return;
        entries.get(owner)?.handler(pressed);
      });
    } catch {
      listening = false;
    }
  }

  async function listenToSystem(): Promise<void> {
    await listen(GLOBAL_SHORTCUT_EVENT, (payload) => {
      const { accelerator, state: keyState } = (payload ?? {}) as Partial<GlobalShortcutEvent>;
      if (typeof accelerator !== 'string') return;
      systemHandlers.get(accelerator)?.(keyState === 'pressed');
    }).catch(ignore);
  }

  function watchFocus(): void {
    if (focusWatched || !focusTarget) return;
    focusWatched = true;
    focusTarget.addEventListener('focus', () => void upgrade());
  }

  function detect(): Promise<KeyBackend> {
    detection ??= (async () => {
      const status = await listenerStatus();
      if (status.available) {
        await listenToKeys();
        setState({ backend: 'listener', canRequest: false, restartNeeded: false });
        return 'listener';
      }
      await listenToSystem();
      setState({ backend: 'system', canRequest: status.canRequest, restartNeeded: status.restartNeeded });
      if (status.canRequest) watchFocus();
      return 'system';
    })();
    return detection;
  }

  async function setListenerKey(owner: string, accelerator: string | null): Promise<boolean> {
    try {
      await invoke('set_key_shortcut', { owner, accelerator });
      return true;
    } catch {
      return false;
    }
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

  // Takes the owner's key away from whichever backend holds it.
  async function release(owner: string): Promise<void> {
    const entry = entries.get(owner);
    entries.delete(owner);
    if (state.backend === 'listener') await setListenerKey(owner, null);
    else if (entry) await setSystemKey(entry.accelerator, null, null);
  }

  function register(
    owner: string,
    accelerator: string | null,
    handler: ShortcutHandler,
  ): Promise<ShortcutProblem | undefined> {
    const wanted = accelerator?.trim() || null;
    return inTurn(async () => {
      const problem = await registerNow(owner, wanted, handler);
      // A key registered while suspended is checked with its backend, then taken away again.
      await takeKeysAway();
      return problem;
    });
  }

  async function registerNow(
    owner: string,
    wanted: string | null,
    handler: ShortcutHandler,
  ): Promise<ShortcutProblem | undefined> {
    const backend = await detect();
    const current = entries.get(owner);
    if (current && current.accelerator === wanted) {
      current.handler = handler;
      return undefined;
    }
    const held =
      wanted !== null &&
      [...entries].some(([other, entry]) => other !== owner && sameAccelerator(entry.accelerator, wanted));
    if (wanted === null || held) {
      await release(owner);
      return held ? 'in_use' : undefined;
    }
    const entry: Entry = { accelerator: wanted, handler };
    if (backend === 'listener') {
      if (await setListenerKey(owner, wanted)) {
        entries.set(owner, entry);
        return undefined;
      }
      await release(owner);
      return 'taken';
    }
    // The shell's handler follows the owner's entry: a later change of the entry silences it.
    entries.set(owner, entry);
    const registered = await setSystemKey(current?.accelerator, wanted, (pressed) => {
      if (suspended === 0 && entries.get(owner) === entry) entry.handler(pressed);
    });
    if (registered) return undefined;
    entries.delete(owner);
    return 'taken';
  }

  function upgrade(): Promise<void> {
    return inTurn(async () => {
      await detect();
      if (state.backend === 'listener') return;
      const status = await listenerStatus();
      if (!status.available) {
        setState({ canRequest: status.canRequest, restartNeeded: status.restartNeeded });
        return;
      }
      await listenToKeys();
      for (const [owner, entry] of entries) {
        systemHandlers.delete(entry.accelerator);
        await desktop.unregisterShortcut(entry.accelerator).catch(ignore);
        await setListenerKey(owner, entry.accelerator);
      }
      setState({ backend: 'listener', canRequest: false, restartNeeded: false });
      released = new Map();
      await takeKeysAway();
    });
  }

  async function requestOnce(): Promise<void> {
    await detect();
    if (state.backend !== 'system' || !state.canRequest || requested) return;
    requested = true;
    await invoke('request_key_listener_access').catch(ignore);
  }

  async function openPermissionSettings(): Promise<void> {
    requested = true;
    await invoke('request_key_listener_access').catch(ignore);
    await invoke('open_external_url', { url: INPUT_MONITORING_URL }).catch(ignore);
  }

  // The keys a suspension took away from their backend, to give back when it ends.
  let released = new Map<string, Entry>();

  // While suspended no backend holds the page's keys, so a press reaches nobody: also one that
  // the backend would report only after the suspension has ended (the press that ends a
  // shortcut recording). Runs in turn, after whatever gave the backend a key.
  async function takeKeysAway(): Promise<void> {
    if (suspended === 0 || state.backend === null) return;
    for (const [owner, entry] of entries) {
      if (released.get(owner) === entry) continue;
      released.set(owner, entry);
      if (state.backend === 'listener') {
        await setListenerKey(owner, null);
      } else {
        systemHandlers.delete(entry.accelerator);
        await desktop.unregisterShortcut(entry.accelerator).catch(ignore);
      }
    }
  }

  // Gives back the keys a suspension took, to the owners that still hold them; a key the backend
  // no longer accepts is dropped.
  async function giveKeysBack(): Promise<void> {
    if (suspended > 0) return;
    const taken = released;
    released = new Map();
    for (const [owner, entry] of taken) {
      if (entries.get(owner) !== entry) continue;
      const restored =
        state.backend === 'listener'
          ? await setListenerKey(owner, entry.accelerator)
          : await setSystemKey(undefined, entry.accelerator, (pressed) => {
              if (suspended === 0 && entries.get(owner) === entry) entry.handler(pressed);
            });
      if (!restored) entries.delete(owner);
    }
  }

  function suspend(): () => void {
    suspended += 1;
    void inTurn(takeKeysAway);
    let resumed = false;
    return () => {
      if (resumed) return;
      resumed = true;
      suspended -= 1;
      void inTurn(giveKeysBack);
    };
  }

  return {
    register,
    detect,
    upgrade,
    requestOnce,
    openPermissionSettings,
    suspend,
    owners: () => [...entries].map(([owner, entry]) => ({ owner, accelerator: entry.accelerator })),
    getState: () => state,
    subscribe(listener) {
      subscribers.add(listener);
      return () => void subscribers.delete(listener);
    },
  };
}

let pageRegistry: PageShortcutRegistry | undefined;

// The page's registry: the bridge registers the voice-changer toggle with it, the screens
// everything else.
export function pageShortcutRegistry(): PageShortcutRegistry {
  return (pageRegistry ??= createShortcutRegistry());
}
