// The application's own shortcuts: six actions, each with an accelerator the user recorded,
// kept under `quavora-shortcuts` (only the keys; the problems the registry answered live with
// the page), and registered with the shortcut registry as "app:" + action.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { persist } from 'zustand/middleware';
import type { ShortcutProblem, ShortcutRegistry } from '../../lib/bridge/bridge';
import { mirrorStorage } from '../../lib/bridge/persisted-store';
import type { ElectronBridge } from '../../lib/bridge/types';

export const APP_SHORTCUTS_KEY = 'quavora-shortcuts';

export const APP_ACTIONS = ['voiceOn', 'voiceOff', 'cleanMic', 'monitorOn', 'monitorOff', 'monitorToggle'] as const;
export type AppAction = (typeof APP_ACTIONS)[number];

export type ActionKeys = Partial<Record<AppAction, string>>;
export type ActionProblems = Partial<Record<AppAction, ShortcutProblem>>;

export interface AppShortcutsState {
  keys: ActionKeys;
  problems: ActionProblems;
  // Sets the action's key; none removes it.
  setKey(action: AppAction, accelerator: string | null): void;
}

// What each action does: the voice changer on or off, Clean Mic, monitoring.
export type AppShortcutActions = Record<AppAction, () => void>;

const isAction = (value: string): value is AppAction => (APP_ACTIONS as readonly string[]).includes(value);

function readKeys(value: unknown): ActionKeys {
  const keys: ActionKeys = {};
  if (value === null || typeof value !== 'object') return keys;
  const stored = (value as { keys?: unknown }).keys;
  if (stored === null || typeof stored !== 'object') return keys;
  for (const [action, accelerator] of Object.entries(stored)) {
    if (isAction(action) && typeof accelerator === 'string' && accelerator.trim() !== '') keys[action] = accelerator;
  }
  return keys;
}

export function createAppShortcutsStore(
  bridge: Pick<ElectronBridge, 'loadStoreSync' | 'saveStore'>,
): StoreApi<AppShortcutsState> {
  return createStore<AppShortcutsState>()(
    persist(
      (set) => ({
        keys: {},
        problems: {},
        setKey(action, accelerator) {
          set(({ keys, problems }) => {
            const nextKeys = { ...keys };
            const nextProblems = { ...problems };
            delete nextProblems[action];
            if (accelerator?.trim()) nextKeys[action] = accelerator;
            else delete nextKeys[action];
            return { keys: nextKeys, problems: nextProblems };
          });
        },
      }),
      {
        name: APP_SHORTCUTS_KEY,
        version: 0,
        storage: mirrorStorage<{ keys: ActionKeys }>(bridge),
        partialize: ({ keys }) => ({ keys }),
        merge: (stored, current) => ({ ...current, keys: readKeys(stored) }),
      },
    ),
  );
}

// Registers every action's key whenever the keys change, for as long as it is bound. A key that
// another owner holds is taken off the action ("in_use" stays shown); a key the backend refuses
// stays with its problem ("taken").
export function bindAppShortcuts(
  store: StoreApi<AppShortcutsState>,
  registry: ShortcutRegistry,
  actions: AppShortcutActions,
): () => void {
  let pass = 0;
  let bound = true;

  async function apply(keys: ActionKeys): Promise<void> {
    const mine = ++pass;
    const answers = await Promise.all(
      APP_ACTIONS.map((action) =>
        registry.register(`app:${action}`, keys[action] ?? null, (pressed) => {
          if (pressed) actions[action]();
        }),
      ),
    );
    if (!bound || mine !== pass) return;
    const { keys: currentKeys, problems } = store.getState();
    const nextKeys = { ...currentKeys };
    const nextProblems = { ...problems };
    let dropped = false;
    APP_ACTIONS.forEach((action, index) => {
      const answer = answers[index];
      if (answer === 'in_use') {
        dropped = true;
        delete nextKeys[action];
        nextProblems[action] = answer;
      } else if (answer === 'taken') {
        nextProblems[action] = answer;
      } else if (keys[action] !== undefined) {
        delete nextProblems[action];
      }
    });
    // Only a dropped key changes the keys, and so starts another pass.
    store.setState(dropped ? { keys: nextKeys, problems: nextProblems } : { problems: nextProblems });
  }

  void apply(store.getState().keys);
  const unsubscribe = store.subscribe((state, previous) => {
    if (state.keys !== previous.keys) void apply(state.keys);
  });
  return () => {
    bound = false;
    unsubscribe();
  };
}

let pageStore: StoreApi<AppShortcutsState> | undefined;

// The page's shortcut store, kept through `window.electron`'s store mirror.
export function pageAppShortcuts(): StoreApi<AppShortcutsState> {
  const bridge = window.electron;
  if (!bridge) throw new Error('The page bridge is not installed yet.');
  return (pageStore ??= createAppShortcutsStore(bridge));
}
