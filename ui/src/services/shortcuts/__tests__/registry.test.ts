import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../../lib/bridge/__tests__/harness';
import { fail, FakeShell } from '../../../testing/fake-shell';
import { createShortcutRegistry, INPUT_MONITORING_URL } from '../registry';

const AVAILABLE = { available: true, canRequest: false, restartNeeded: false, error: null };
const REFUSED = { available: false, canRequest: true, restartNeeded: false, error: 'Input Monitoring isn’t allowed.' };

let uninstall = () => undefined as void;
afterEach(() => uninstall());

function setUp(status: unknown) {
  const shell = new FakeShell({
    commands: {
      key_listener_status: status,
      set_key_shortcut: null,
      request_key_listener_access: true,
      open_external_url: null,
      'global_shortcut.register': null,
      'global_shortcut.unregister': null,
      'global_shortcut.unregister_all': null,
    },
  });
  uninstall = shell.install();
  const focus = new EventTarget();
  const registry = createShortcutRegistry({ focusTarget: focus });
  const setKeys = () => shell.callsOf('set_key_shortcut');
  const globals = () =>
    shell.calls
      .filter((call) => call.command.startsWith('global_shortcut.'))
      .map((call) => [call.command.slice(16), call.args['accelerator']]);
  return { shell, registry, focus, setKeys, globals };
}

describe('with the key listener', () => {
  it('registers, delivers presses and releases unless suspended, swaps handlers and clears', async () => {
    const { shell, registry, setKeys } = setUp(AVAILABLE);
    const first = vi.fn();
    const second = vi.fn();
    expect(await registry.register('app:voiceOn', 'Control+Alt+KeyK', first)).toBeUndefined();
    expect(registry.getState().backend).toBe('listener');
    expect(setKeys()).toEqual([{ owner: 'app:voiceOn', accelerator: 'Control+Alt+KeyK' }]);

    shell.emit('key-shortcut', { owner: 'app:voiceOn', pressed: true });
    shell.emit('key-shortcut', { owner: 'app:voiceOn', pressed: false });
    shell.emit('key-shortcut', { owner: 'someone-else', pressed: true });
    expect(first.mock.calls).toEqual([[true], [false]]);

    const resume = registry.suspend();
    shell.emit('key-shortcut', { owner: 'app:voiceOn', pressed: true });
    resume();
    resume();
    expect(first).toHaveBeenCalledTimes(2);

    // The same accelerator again only swaps the handler.
    expect(await registry.register('app:voiceOn', 'Control+Alt+KeyK', second)).toBeUndefined();
    expect(setKeys()).toHaveLength(1);
    shell.emit('key-shortcut', { owner: 'app:voiceOn', pressed: true });
    expect(second).toHaveBeenCalledWith(true);
    expect(first).toHaveBeenCalledTimes(2);

    expect(await registry.register('app:voiceOn', null, second)).toBeUndefined();
    expect(setKeys().at(-1)).toEqual({ owner: 'app:voiceOn', accelerator: null });
    expect(registry.owners()).toEqual([]);
    expect(shell.callsOf('key_listener_status')).toHaveLength(1);
  });

  it('takes every key from the listener while suspended, so a press it reports late reaches nobody', async () => {
    const { shell, registry } = setUp(AVAILABLE);
    // The listener's table, and its view of a press: the owners holding the key as it went down,
    // reported a moment later.
    const held = new Map<string, string>();
    shell.command('set_key_shortcut', (args: unknown) => {
      const { owner, accelerator } = args as { owner: string; accelerator: string | null };
      if (accelerator === null) held.delete(owner);
      else held.set(owner, accelerator);
      return null;
    });
    const press = (accelerator: string) => {
      const owners = [...held].filter(([, key]) => key === accelerator).map(([owner]) => owner);
      return () => owners.forEach((owner) => shell.emit('key-shortcut', { owner, pressed: true }));
    };
    const toggle = vi.fn();
    await registry.register('voice-changer-toggle', 'CommandOrControl+Shift+F9', toggle);
    await registry.register('app:voiceOn', 'Control+Alt+KeyK', vi.fn());

    const resume = registry.suspend();
    await vi.waitFor(() => expect(held.size).toBe(0));
    // A key registered meanwhile is checked with the listener, then taken away too.
    expect(await registry.register('app:voiceOff', 'Control+Alt+KeyL', vi.fn())).toBeUndefined();
    expect(held.size).toBe(0);
    // The press that ends a recording: the listener reports it after the page has resumed.
    const report = press('CommandOrControl+Shift+F9');
    resume();
    report();
    expect(toggle).not.toHaveBeenCalled();

    await vi.waitFor(() =>
      expect(Object.fromEntries(held)).toEqual({
        'voice-changer-toggle': 'CommandOrControl+Shift+F9',
        'app:voiceOn': 'Control+Alt+KeyK',
        'app:voiceOff': 'Control+Alt+KeyL',
      }),
    );
    press('CommandOrControl+Shift+F9')();
    expect(toggle.mock.calls).toEqual([[true]]);
  });

  it('answers in_use for a key another owner holds, taking this owner’s key away', async () => {
    const { registry, setKeys } = setUp(AVAILABLE);
    await registry.register('voice-changer-toggle', 'CommandOrControl+Shift+V', vi.fn());
    await registry.register('app:cleanMic', 'Alt+KeyC', vi.fn());
    expect(await registry.register('app:cleanMic', 'Control+Shift+KeyV', vi.fn())).toBe('in_use');
    expect(setKeys().at(-1)).toEqual({ owner: 'app:cleanMic', accelerator: null });
    expect(registry.owners()).toEqual([{ owner: 'voice-changer-toggle', accelerator: 'CommandOrControl+Shift+V' }]);
  });

  it('answers taken when the listener refuses the key', async () => {
    const { shell, registry } = setUp(AVAILABLE);
    shell.command('set_key_shortcut', (args: unknown) => {
      if ((args as { accelerator: unknown }).accelerator === 'Control+,')
        throw new Error('Unsupported shortcut: Control+,');
      return null;
    });
    expect(await registry.register('soundboard:pad_1', 'Control+,', vi.fn())).toBe('taken');
    expect(registry.owners()).toEqual([]);
  });

  it('runs registrations strictly one after another', async () => {
    const { shell, registry, setKeys } = setUp(AVAILABLE);
    const slow = deferred();
    shell.command('set_key_shortcut', (args: unknown) =>
      (args as { owner: string }).owner === 'a' ? slow.promise : null,
    );
    const first = registry.register('a', 'Control+KeyA', vi.fn());
    const second = registry.register('b', 'Control+KeyA', vi.fn());
    await vi.waitFor(() => expect(setKeys()).toHaveLength(1));
    slow.resolve(null);
    expect(await first).toBeUndefined();
    expect(await second).toBe('in_use');
  });
});

describe('with the shell’s global shortcuts', () => {
  it('clears the page’s shortcuts once, then registers, replaces and refuses through the shell', async () => {
    const { shell, registry, globals } = setUp({
      available: false,
      canRequest: false,
      restartNeeded: false,
      error: 'no display',
    });
    const handler = vi.fn();
    expect(await registry.register('app:monitorToggle', 'Control+KeyM', handler)).toBeUndefined();
    expect(await registry.register('app:monitorToggle', 'Control+KeyN', handler)).toBeUndefined();
    expect(registry.getState()).toEqual({ backend: 'system', canRequest: false, restartNeeded: false });

    shell.emit('global-shortcut', { accelerator: 'Control+KeyN', state: 'pressed' });
    shell.emit('global-shortcut', { accelerator: 'Control+KeyM', state: 'pressed' });
    shell.emit('global-shortcut', { accelerator: 'Control+KeyN', state: 'released' });
    expect(handler.mock.calls).toEqual([[true], [false]]);

    shell.command('global_shortcut.register', fail('Global shortcuts are not available on this desktop.'));
    expect(await registry.register('app:voiceOn', 'Control+KeyV', vi.fn())).toBe('taken');
    expect(globals()).toEqual([
      ['unregister_all', undefined],
      ['register', 'Control+KeyM'],
      ['unregister', 'Control+KeyM'],
      ['register', 'Control+KeyN'],
      ['register', 'Control+KeyV'],
    ]);
    expect(registry.owners()).toEqual([{ owner: 'app:monitorToggle', accelerator: 'Control+KeyN' }]);
  });

  it('moves every registration to the key listener when the window regains focus after access was granted', async () => {
    const { shell, registry, focus, setKeys, globals } = setUp(REFUSED);
    const toggle = vi.fn();
    await registry.register('voice-changer-toggle', 'CommandOrControl+Shift+V', toggle);
    await registry.register('soundboard:stop', 'Control+Period', vi.fn());
    expect(registry.getState()).toEqual({ backend: 'system', canRequest: true, restartNeeded: false });

    // Still refused: only the flags follow the answer.
    shell.command('key_listener_status', { ...REFUSED, canRequest: false, restartNeeded: true });
    focus.dispatchEvent(new Event('focus'));
    await vi.waitFor(() => expect(registry.getState().restartNeeded).toBe(true));
    expect(setKeys()).toEqual([]);

    shell.command('key_listener_status', AVAILABLE);
    focus.dispatchEvent(new Event('focus'));
    await vi.waitFor(() => expect(registry.getState().backend).toBe('listener'));
    expect(setKeys()).toEqual([
      { owner: 'voice-changer-toggle', accelerator: 'CommandOrControl+Shift+V' },
      { owner: 'soundboard:stop', accelerator: 'Control+Period' },
    ]);
    expect(globals().slice(-2)).toEqual([
      ['unregister', 'CommandOrControl+Shift+V'],
      ['unregister', 'Control+Period'],
    ]);
    shell.emit('global-shortcut', { accelerator: 'CommandOrControl+Shift+V', state: 'pressed' });
    shell.emit('key-shortcut', { owner: 'voice-changer-toggle', pressed: true });
    expect(toggle.mock.calls).toEqual([[true]]);
  });

  it('asks for the permission once, and opens its settings on request', async () => {
    const { shell, registry } = setUp(REFUSED);
    await registry.requestOnce();
    await registry.requestOnce();
    expect(shell.callsOf('request_key_listener_access')).toHaveLength(1);
    await registry.openPermissionSettings();
    expect(shell.callsOf('request_key_listener_access')).toHaveLength(2);
    expect(shell.callsOf('open_external_url')).toEqual([{ url: INPUT_MONITORING_URL }]);

    const listening = setUp(AVAILABLE);
    await listening.registry.requestOnce();
    expect(listening.shell.callsOf('request_key_listener_access')).toEqual([]);
  });
});
