// What the shortcut registry's parts share: each owner's key, the registry's state with its
// subscribers, the shell's global shortcuts, and the one turn that registrations, upgrades and
// suspensions take one after another.
import { createSystemKeys, type ShortcutHandler, type SystemKeys } from './key-backends';

export type KeyBackend = 'listener' | 'system';

export interface RegistryState {
  backend: KeyBackend | null;
  canRequest: boolean;
  restartNeeded: boolean;
}

export interface Entry {
  accelerator: string;
  handler: ShortcutHandler;
}

export interface RegistryCore {
  // Each owner's key and handler.
  entries: Map<string, Entry>;
  system: SystemKeys;
  getState(): RegistryState;
  // Changes the state and tells the subscribers.
  setState(changes: Partial<RegistryState>): void;
  subscribe(listener: (state: RegistryState) => void): () => void;
  // Runs after every earlier registration, whatever became of it.
  inTurn<T>(task: () => Promise<T>): Promise<T>;
}

const ignore = () => undefined;

export function createRegistryCore(): RegistryCore {
  const subscribers = new Set<(state: RegistryState) => void>();
  let state: RegistryState = { backend: null, canRequest: false, restartNeeded: false };
  let queue: Promise<unknown> = Promise.resolve();

  return {
    entries: new Map<string, Entry>(),
    system: createSystemKeys(),
    getState: () => state,
    setState(changes) {
      state = { ...state, ...changes };
      for (const subscriber of [...subscribers]) subscriber(state);
    },
    subscribe(listener) {
      subscribers.add(listener);
      return () => void subscribers.delete(listener);
    },
    inTurn<T>(task: () => Promise<T>): Promise<T> {
      const run = queue.then(task, task);
      queue = run.catch(ignore);
      return run;
    },
  };
}
