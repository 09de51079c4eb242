import { afterEach, expect, it, vi } from 'vitest';
import { fail } from '../../../testing/fake-shell';
import { SHORTCUT_OWNER, type ShortcutProblem } from '../bridge';
import { STORE_PREFIX } from '../store';
import { commandNames, deferred, hydratingShell, settle, setUp, SETTINGS } from './harness';

let tearDown = async () => {};
afterEach(() => tearDown());

it('hydrates in order: backend events, the store snapshot, then everything else', async () => {
  const snapshot = deferred();
  const shell = hydratingShell().command('native_store_snapshot', () => snapshot.promise);
  const handOver = async () => {
    await shell.invoke('native_backend_request', { method: 'setNativeAuthToken', payload: { idToken: null } });
  };
  const ctx = setUp({ shell, identity: { idToken: async () => null, handOverToken: handOver } });
  tearDown = ctx.tearDown;

  const hydration = ctx.bridge.hydrate();
  expect(ctx.bridge.hydrate()).toBe(hydration);
  await settle();
  expect(commandNames(shell)).toEqual(['native_store_snapshot']);
  expect(shell.listenerCount('native-backend-event')).toBe(1);
  expect(shell.listenerCount('toggle-voice-changer')).toBe(0);

  snapshot.resolve({ 'quavora-locale-v1': 'de', appSettings: '{}' });
  await hydration;
  await settle();
  // The tray's texts go once the German table has loaded, which takes as long as its import does.
  await vi.waitFor(() => expect(shell.callsOf('set_tray_audio_controls')).toHaveLength(1));
  expect(shell.callsOf('set_tray_state')).toEqual([
    {
      status: 'idle',
      labels: expect.objectContaining({ status: 'Status: Bereit', menu: expect.objectContaining({ language: 'de' }) }),
    },
  ]);
  expect(shell.callsOf('set_tray_audio_controls')[0]).toMatchObject({ qualityMode: 'adaptive', monitorEnabled: false });

  const traySends = new Set(['set_tray_state', 'set_tray_audio_controls']);
  expect(commandNames(shell).filter((name) => !traySends.has(name))).toEqual([
    'native_store_snapshot',
    'method setNativeAuthToken',
    'native_get_app_settings',
    'set_tray_visible',
    'autostart.is_enabled',
    'method applyApiSettings',
  ]);
  const shellEvents = [
    'toggle-voice-changer',
    'tray-voice-selected',
    'tray-quality-selected',
    'tray-monitoring-toggled',
    'check-for-updates',
    'install-update-on-quit',
  ];
  expect(shellEvents.map((event) => shell.listenerCount(event))).toEqual(Array(6).fill(1));
  expect(shell.methodCalls('applyApiSettings')).toEqual([SETTINGS]);
  expect(ctx.api.loadStoreSync('appSettings')).toBe(JSON.stringify(SETTINGS));
});

it('goes on after 750 ms without the snapshot; the late one fills the mirror but not keys written since', async () => {
  const snapshot = deferred();
  const ctx = setUp({ shell: hydratingShell().command('native_store_snapshot', () => snapshot.promise) });
  tearDown = ctx.tearDown;
  localStorage.setItem(STORE_PREFIX + 'quavora-voice-config-v1', 'from the last run');

  let hydrated = false;
  void ctx.bridge.hydrate().then(() => (hydrated = true));
  await vi.advanceTimersByTimeAsync(749);
  expect(hydrated).toBe(false);
  await vi.advanceTimersByTimeAsync(1);
  expect(hydrated).toBe(true);
  expect(ctx.warnings).toHaveBeenCalledWith('[native-store]', 'Desktop storage did not respond in time.');
  expect(ctx.api.loadStoreSync('quavora-voice-config-v1')).toBe('from the last run');

  await ctx.api.saveStore('quavora-selected-voice-id-v1', 'chosen now');
  snapshot.resolve({
    'quavora-selected-voice-id-v1': 'stale',
    'quavora-voice-config-v1': 'stored',
    appSettings: 'stale settings',
  });
  await settle();

  expect(ctx.api.loadStoreSync('quavora-selected-voice-id-v1')).toBe('chosen now');
  expect(ctx.api.loadStoreSync('quavora-voice-config-v1')).toBe('stored');
  expect(ctx.api.loadStoreSync('appSettings')).toBe(JSON.stringify(SETTINGS));
  expect(ctx.reporter.reports).toEqual([]);
});

it('reports what it cannot set up and still finishes', async () => {
  const shell = hydratingShell().command('native_store_snapshot', fail('Store directory unreadable.'));
  const listen = shell.listen.bind(shell);
  shell.listen = async (event, handler) => {
    if (event === 'native-backend-event' || event === 'tray-quality-selected')
      throw new Error(`cannot listen to ${event}`);
    return listen(event, handler);
  };
  const ctx = setUp({ shell });
  tearDown = ctx.tearDown;

  await ctx.bridge.hydrate();
  await settle();

  expect(ctx.reporter.reports.map((r) => `${r.source} ${r.code} ${r.detail}`)).toEqual([
    'desktop-bridge backend_events_unavailable cannot listen to native-backend-event',
    'desktop-bridge storage_read_failed Store directory unreadable.',
    'desktop-bridge native_events_unavailable cannot listen to tray-quality-selected',
  ]);
  expect(shell.methodCalls('applyApiSettings')).toEqual([SETTINGS]);
});

it('applies the desktop side of the settings and registers the shortcut only when it changes', async () => {
  const registrations: [string, string | null][] = [];
  const problems: (ShortcutProblem | undefined)[] = [];
  let handler: (pressed: boolean) => void = () => undefined;
  const shortcuts = {
    register: async (owner: string, accelerator: string | null, onKey: (pressed: boolean) => void) => {
      registrations.push([owner, accelerator]);
      handler = onKey;
      return problems.shift();
    },
  };
  const ctx = setUp({ shortcuts });
  tearDown = ctx.tearDown;
  const { shell, api } = ctx;
  shell.command('autostart.is_enabled', fail('no autostart'));
  shell.method('applyApiSettings', fail('Port 19470 is in use.'));
  await ctx.bridge.hydrate();
  await settle();
  expect(registrations).toEqual([]);

  await api.setAppSettings({ launchAtLogin: true, showMenuBarItem: false, globalShortcutEnabled: true });
  await api.setAppSettings({ soundEffects: false });
  problems.push('taken');
  await api.setAppSettings({ globalShortcutKey: 'Alt+V' });
  await api.setAppSettings({ soundEffects: true });
  await api.setAppSettings({ globalShortcutEnabled: false });

  expect(registrations).toEqual([
    [SHORTCUT_OWNER, 'CommandOrControl+Shift+V'],
    [SHORTCUT_OWNER, 'Alt+V'],
    [SHORTCUT_OWNER, 'Alt+V'],
    [SHORTCUT_OWNER, null],
  ]);
  expect(shell.callsOf('set_tray_visible').map((args) => args['visible'])).toEqual([
    true,
    false,
    false,
    false,
    false,
    false,
  ]);
  expect(commandNames(shell).filter((name) => name.startsWith('autostart.e'))).toEqual(
    Array(5).fill('autostart.enable'),
  );
  expect(ctx.warnings).toHaveBeenCalledWith('[global-shortcut] Could not register', 'Alt+V', 'taken');
  expect(ctx.warnings).toHaveBeenCalledWith(
    '[local-api]',
    expect.objectContaining({ message: 'Port 19470 is in use.' }),
  );

  const toggles: unknown[] = [];
  api.subscribeToggleVoiceChanger((payload) => toggles.push(payload));
  handler(true);
  handler(false);
  expect(toggles).toEqual([null]);
});

it('a preference reset turns the desktop integration off and restarts', async () => {
  const ctx = setUp();
  tearDown = ctx.tearDown;
  const { shell, api } = ctx;
  shell.method('resetAppPreferences', { ok: true });
  shell.command('autostart.disable', fail('not registered'));
  shell.command('global_shortcut.unregister_all', null);
  shell.command('reset_native_preferences', null);
  shell.command('process.restart', null);

  await api.resetAppPreferences();

  expect(commandNames(shell)).toEqual([
    'method resetAppPreferences',
    'autostart.disable',
    'global_shortcut.unregister_all',
    'reset_native_preferences',
    'process.restart',
  ]);
});

it('saves the log to the file the user picks', async () => {
  const ctx = setUp();
  tearDown = ctx.tearDown;
  const { shell, api } = ctx;
  vi.setSystemTime(new Date('2025-03-04T05:06:07.890Z'));
  const picks = [null, '/home/u/logs.txt', '/gone/logs.txt'];
  shell.command('dialog.save', () => picks.shift());
  shell.command('native_export_logs', (args: unknown) => (args as { filePath: string }).filePath.startsWith('/home'));

  expect(await api.saveLogsToFile()).toEqual({ ok: false });
  expect(await api.saveLogsToFile()).toEqual({ ok: true, filePath: '/home/u/logs.txt' });
  expect(await api.saveLogsToFile()).toEqual({ ok: false });
  expect(shell.callsOf('dialog.save')[0]).toEqual({
    title: 'Save Logs',
    defaultPath: 'quavora-logs-2025-03-04T05-06-07.txt',
    filters: [{ name: 'Text files', extensions: ['txt'] }],
  });
  expect(shell.callsOf('native_export_logs')).toEqual([
    { filePath: '/home/u/logs.txt' },
    { filePath: '/gone/logs.txt' },
  ]);
});
