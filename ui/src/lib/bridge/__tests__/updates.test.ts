import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { APP_VERSION } from '../../../config/app';
import { DOWNLOAD_URL } from '../../../config/site';
import { fail } from '../../../testing/fake-shell';
import { overridePlatform } from '../../platform/platform';
import { UPDATE_DOWNLOAD_EVENT } from '../../shell/desktop';
import { LOCALE_KEY } from '../bridge';
import { CHECK_INTERVAL_MS, FIRST_CHECK_DELAY_MS, type AutoUpdateStatus } from '../updates';
import { commandNames, deferred, settle, setUp } from './harness';

let tearDown = async () => {};
// The shell's updater downloads and installs on macOS; Linux is described at the end.
beforeEach(() => overridePlatform('mac'));
afterEach(async () => {
  await tearDown();
  overridePlatform(undefined);
});

// A shell whose updater finds `version` (or nothing) and downloads it in two chunks.
function withUpdater(version: string | null, download: () => Promise<void> | void = () => undefined) {
  const ctx = setUp();
  tearDown = ctx.tearDown;
  const { shell, api } = ctx;
  shell.command('updater.check', version ? { version } : null);
  shell.command('updater.download', async () => {
    shell.emit(UPDATE_DOWNLOAD_EVENT, { event: 'started', contentLength: 200 });
    shell.emit(UPDATE_DOWNLOAD_EVENT, { event: 'progress', chunkLength: 50 });
    shell.emit(UPDATE_DOWNLOAD_EVENT, { event: 'progress', chunkLength: 150 });
    shell.emit(UPDATE_DOWNLOAD_EVENT, { event: 'finished' });
    await download();
  });
  shell.command('dialog.message', null);
  for (const name of [
    'updater.install',
    'process.restart',
    'set_update_ready',
    'prepare_update_install',
    'quit_after_update',
  ]) {
    shell.command(name, null);
  }
  const statuses: AutoUpdateStatus[] = [];
  api.subscribeAutoUpdateStatus((status) => statuses.push(status));
  const updaterCalls = () =>
    commandNames(shell).filter((name) => /^(updater|dialog|process|set_update|prepare_update|quit)/.test(name));
  return { ...ctx, statuses, updaterCalls };
}

it('checks in the background 10 s after hydration and then every hour, without dialogs', async () => {
  const { bridge, shell, updaterCalls } = withUpdater(null);
  await bridge.hydrate();
  await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS - 1);
  expect(updaterCalls()).toEqual([]);
  await vi.advanceTimersByTimeAsync(1);
  expect(updaterCalls()).toEqual(['updater.check']);
  await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
  expect(updaterCalls()).toEqual(['updater.check', 'updater.check']);
  shell.emit('check-for-updates');
  await settle();
  expect(updaterCalls()).toEqual(['updater.check', 'updater.check', 'updater.check', 'dialog.message']);
});

it.each([
  ['en', 'Updates', `You’re on the latest version.\n\nYou are currently on ${APP_VERSION}.`, 'OK'],
  ['he', 'עדכונים', `הגרסה העדכנית ביותר כבר מותקנת.\n\nהגרסה הנוכחית: ${APP_VERSION}.`, 'אישור'],
])('an interactive check without an update says the version is current (%s)', async (code, title, message, ok) => {
  const { api, shell } = withUpdater(null);
  await api.saveStore(LOCALE_KEY, code);
  await api.checkForUpdates();
  await vi.waitFor(() => expect(shell.callsOf('dialog.message')).toHaveLength(1));
  expect(shell.callsOf('dialog.message')).toEqual([{ title, message, kind: 'info', buttons: [ok] }]);
});

it('downloads a found update with progress, then offers to install it', async () => {
  const { api, shell, statuses, updaterCalls } = withUpdater('2.13.0');
  await api.checkForUpdates();

  expect(statuses).toEqual([
    { state: 'downloading', version: '2.13.0' },
    { state: 'downloading', version: '2.13.0', progress: 25 },
    { state: 'downloading', version: '2.13.0', progress: 100 },
    { state: 'ready', version: '2.13.0' },
  ]);
  expect(shell.callsOf('dialog.message')[0]).toEqual({
    title: 'Update Available',
    message: 'Version 2.13.0 is available.\nThe update is downloading in the background.',
    kind: 'info',
    buttons: ['OK'],
  });
  expect(shell.callsOf('set_update_ready')).toEqual([{ ready: true }]);

  shell.command('dialog.message', 1);
  await api.checkForUpdates();
  shell.command('dialog.message', 0);
  await api.checkForUpdates();
  expect(shell.callsOf('dialog.message').slice(1)).toEqual(
    Array(2).fill({
      title: 'Update Available',
      message: 'An update is ready to install.',
      kind: 'info',
      buttons: ['Apply Now', 'Later'],
    }),
  );
  expect(updaterCalls()).toEqual([
    'updater.check',
    'dialog.message',
    'updater.download',
    'set_update_ready',
    'dialog.message',
    'dialog.message',
    'updater.install',
    'process.restart',
  ]);
});

it('an interactive check joins a background download without dialogs of its own', async () => {
  const download = deferred<void>();
  const { bridge, api, updaterCalls } = withUpdater('2.13.0', () => download.promise);
  await bridge.hydrate();
  await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
  const joined = api.checkForUpdates();
  await settle();
  download.resolve();
  await joined;
  expect(updaterCalls()).toEqual(['updater.check', 'updater.download', 'set_update_ready']);
});

it('reports a failed check or download and tells an interactive user', async () => {
  const { api, shell, reporter } = withUpdater('2.13.0');
  shell.command('updater.check', fail('error sending request for url'));
  await api.checkForUpdates();
  shell.command('updater.check', { version: '2.13.0' });
  shell.command('updater.download', fail('Signature verification failed'));
  await api.checkForUpdates();

  expect(
    reporter.reports.map(({ source, code, diagnostics, rateLimitMs }) => [source, code, diagnostics, rateLimitMs]),
  ).toEqual([
    ['app-update', 'check_network_failed', { interactive: true }, CHECK_INTERVAL_MS],
    ['app-update', 'download_integrity_failed', { interactive: true }, CHECK_INTERVAL_MS],
  ]);
  expect(shell.callsOf('dialog.message')[0]).toEqual({
    title: 'Updates',
    message: `Quavora could not check for updates. Please try again later.\n\nYou are currently on ${APP_VERSION}.`,
    kind: 'warning',
    buttons: ['OK'],
  });
});

it('installing now checks first when nothing is downloaded, and passes failures on', async () => {
  const { api, shell, reporter, updaterCalls } = withUpdater(null);
  await api.installUpdate();
  expect(updaterCalls()).toEqual(['updater.check', 'dialog.message']);

  shell.command('updater.check', { version: '2.13.0' });
  shell.command('process.restart', fail('Relaunch timed out'));
  await expect(api.installUpdate()).rejects.toThrow('Relaunch timed out');
  expect(reporter.reports).toMatchObject([{ source: 'app-update', code: 'relaunch_timeout', rateLimitMs: 60_000 }]);
});

it('on quit installs a downloaded update and quits whatever happens', async () => {
  const { bridge, api, shell, reporter, updaterCalls } = withUpdater('2.13.0');
  await bridge.hydrate();
  shell.emit('install-update-on-quit');
  await settle();
  expect(updaterCalls()).toEqual(['quit_after_update']);

  await api.checkForUpdates();
  shell.calls.length = 0;
  shell.command('updater.install', fail('No space left on device'));
  shell.emit('install-update-on-quit');
  await settle();
  expect(updaterCalls()).toEqual(['prepare_update_install', 'updater.install', 'quit_after_update']);
  expect(reporter.reports).toMatchObject([
    { source: 'app-update', code: 'quit_install_disk_full', rateLimitMs: 60_000 },
  ]);
});

describe('on Linux, where nothing is downloaded or installed', () => {
  beforeEach(() => overridePlatform('linux'));

  it('offers a newer version with the download page', async () => {
    const { api, shell, statuses, updaterCalls } = withUpdater('2.13.0');
    shell.command('open_external_url', null);
    shell.command('dialog.message', 0);
    await api.checkForUpdates();
    await settle();
    expect(statuses).toEqual([{ state: 'available', version: '2.13.0' }]);
    expect(shell.callsOf('dialog.message')).toEqual([
      {
        title: 'Update Available',
        message: `Version 2.13.0 is available.\nYou are currently on ${APP_VERSION}.`,
        kind: 'info',
        buttons: ['Open Download Page', 'Later'],
      },
    ]);
    expect(shell.callsOf('open_external_url')).toEqual([{ url: DOWNLOAD_URL }]);
    expect(updaterCalls()).toEqual(['updater.check', 'dialog.message']);

    // "Later" opens nothing.
    shell.command('dialog.message', 1);
    await api.checkForUpdates();
    await settle();
    expect(shell.callsOf('open_external_url')).toHaveLength(1);
  });

  it('tells the pages when no browser opened the download page', async () => {
    const { api, shell, statuses } = withUpdater('2.13.0');
    shell.command('open_external_url', fail('No application opens https addresses.'));
    shell.command('dialog.message', 0);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await api.checkForUpdates();
    await settle();
    expect(statuses).toEqual([
      { state: 'available', version: '2.13.0' },
      { state: 'available', version: '2.13.0', pageNotOpened: true },
    ]);
  });

  it('says the version is current only once the check has answered', async () => {
    const { api, shell } = withUpdater(null);
    const answer = deferred<null>();
    shell.command('updater.check', () => answer.promise);
    const checking = api.checkForUpdates();
    await settle();
    expect(shell.callsOf('dialog.message')).toEqual([]);
    answer.resolve(null);
    await checking;
    expect(shell.callsOf('dialog.message').map((args) => args['message'])).toEqual([
      `You’re on the latest version.\n\nYou are currently on ${APP_VERSION}.`,
    ]);
  });
});
