import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../../../testing/fake-shell';
import {
  APP_ACTIONS,
  APP_SHORTCUTS_KEY,
  bindAppShortcuts,
  createAppShortcutsStore,
  type AppShortcutActions,
} from '../app-shortcuts';
import { createShortcutRegistry } from '../registry';

let uninstall = () => undefined as void;
afterEach(() => uninstall());

function setUp(stored: string | null = null) {
  const saved: [string, string][] = [];
  const bridge = {
    loadStoreSync: (key: string) => (key === APP_SHORTCUTS_KEY ? stored : null),
    saveStore: async (key: string, value: string) => void saved.push([key, value]),
  };
  const shell = new FakeShell({
    commands: {
      key_listener_status: { available: true, canRequest: false, restartNeeded: false, error: null },
      set_key_shortcut: (args: unknown) => {
        if ((args as { accelerator: unknown }).accelerator === 'F13') throw new Error('Unsupported shortcut: F13');
        return null;
      },
    },
  });
  uninstall = shell.install();
  const registry = createShortcutRegistry({ focusTarget: null });
  const store = createAppShortcutsStore(bridge);
  const actions = Object.fromEntries(APP_ACTIONS.map((action) => [action, vi.fn()])) as unknown as AppShortcutActions;
  const unbind = bindAppShortcuts(store, registry, actions);
  const registered = () => Object.fromEntries(registry.owners().map(({ owner, accelerator }) => [owner, accelerator]));
  return { shell, registry, store, actions, saved, unbind, registered };
}

describe('the application shortcuts', () => {
  it('registers the stored keys at once and runs each action on key down only', async () => {
    const { shell, store, actions, registered } = setUp(
      JSON.stringify({
        state: { keys: { voiceOn: 'Control+Alt+KeyO', monitorToggle: 'Control+KeyM', bogus: 'F1', voiceOff: 7 } },
        version: 0,
      }),
    );
    expect(store.getState().keys).toEqual({ voiceOn: 'Control+Alt+KeyO', monitorToggle: 'Control+KeyM' });
    await vi.waitFor(() =>
      expect(registered()).toEqual({ 'app:voiceOn': 'Control+Alt+KeyO', 'app:monitorToggle': 'Control+KeyM' }),
    );

    shell.emit('key-shortcut', { owner: 'app:monitorToggle', pressed: true });
    shell.emit('key-shortcut', { owner: 'app:monitorToggle', pressed: false });
    expect(actions.monitorToggle).toHaveBeenCalledTimes(1);
    expect(actions.voiceOn).not.toHaveBeenCalled();
  });

  it('keeps only the keys, follows changes, and marks refused and doubled keys', async () => {
    const { store, saved, registered, unbind } = setUp();
    store.getState().setKey('cleanMic', 'Control+KeyK');
    await vi.waitFor(() => expect(registered()).toEqual({ 'app:cleanMic': 'Control+KeyK' }));
    expect(JSON.parse(saved.at(-1)![1])).toEqual({ state: { keys: { cleanMic: 'Control+KeyK' } }, version: 0 });

    // The same key for another action: that action stays without a key and shows the problem.
    store.getState().setKey('monitorOn', 'Control+KeyK');
    await vi.waitFor(() => expect(store.getState().problems).toEqual({ monitorOn: 'in_use' }));
    expect(store.getState().keys).toEqual({ cleanMic: 'Control+KeyK' });
    await vi.waitFor(() => expect(registered()).toEqual({ 'app:cleanMic': 'Control+KeyK' }));

    // A key the listener refuses stays, with its problem, until another key replaces it.
    store.getState().setKey('voiceOff', 'F13');
    await vi.waitFor(() => expect(store.getState().problems).toEqual({ monitorOn: 'in_use', voiceOff: 'taken' }));
    expect(store.getState().keys).toEqual({ cleanMic: 'Control+KeyK', voiceOff: 'F13' });
    store.getState().setKey('voiceOff', 'F12');
    store.getState().setKey('monitorOn', null);
    await vi.waitFor(() => expect(registered()).toEqual({ 'app:cleanMic': 'Control+KeyK', 'app:voiceOff': 'F12' }));
    expect(store.getState().problems).toEqual({});
    expect(JSON.parse(saved.at(-1)![1]).state).toEqual({ keys: { cleanMic: 'Control+KeyK', voiceOff: 'F12' } });

    unbind();
    store.getState().setKey('cleanMic', null);
    await Promise.resolve();
    expect(registered()).toEqual({ 'app:cleanMic': 'Control+KeyK', 'app:voiceOff': 'F12' });
  });
});
