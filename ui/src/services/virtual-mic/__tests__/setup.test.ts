import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readVirtualMicAnswer } from '../../../lib/bridge/replies';
import { recordingReporter } from '../../../lib/bridge/__tests__/harness';
import { VIRTUAL_MIC_STATUS } from '../../../testing/virtual-mic';
import {
  fetchVirtualMicStatus,
  isSetupCancelled,
  PENDING_RESTART_KEY,
  runVirtualMicSetup,
  VirtualMicSetupError,
  type SetupDeps,
  type VirtualMicStatus,
} from '../setup';

const STATUS = VIRTUAL_MIC_STATUS;
const INSTALLED = { ...STATUS, installed: true, deviceName: 'Voice Changer Output', installedVersion: '1.0.0' };

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

// A backend whose answers the test sets, over one store that outlives a "reload".
function backend(store = new Map<string, string>()) {
  const replies = {
    status: (): unknown => STATUS,
    install: (): unknown => ({ ok: true, restartRequired: false }),
    uninstall: (): unknown => ({ ok: true, restartRequired: false }),
  };
  const events: [string, unknown][] = [];
  const properties: unknown[] = [];
  const reporter = recordingReporter();
  const deps: SetupDeps = {
    bridge: {
      getVirtualMicStatus: async () => readVirtualMicAnswer(replies.status()),
      installVirtualMic: async () => readVirtualMicAnswer(replies.install()),
      uninstallVirtualMic: async () => readVirtualMicAnswer(replies.uninstall()),
      loadStoreSync: (key) => store.get(key) ?? null,
      saveStore: async (key, value) => void store.set(key, value),
    },
    analytics: {
      trackEvent: (name, params) => void events.push([name, params]),
      setUserProperties: (props) => void properties.push(props),
    },
    reporter,
    platform: 'linux',
  };
  return { replies, deps, events, properties, reporter, store };
}

describe('the virtual-microphone setup', () => {
  it('finishes at the first status that shows the microphone installed', async () => {
    const { replies, deps, events, properties, reporter, store } = backend();
    replies.status = () => INSTALLED;
    const seen: VirtualMicStatus[] = [];
    const done = await runVirtualMicSetup('install', 'settings', (status) => seen.push(status), deps);
    expect(done).toMatchObject({
      installed: true,
      micLabel: 'Quavora Mic',
      outputMatchAliases: ['Quavora Virtual Mic'],
    });
    expect(seen).toEqual([done]);
    expect(events).toEqual([
      ['virtual_mic_install_started', { source: 'settings' }],
      ['virtual_mic_install_completed', { source: 'settings', duration_seconds: 0 }],
    ]);
    expect(properties).toEqual([{ virtual_mic_installed: true }]);
    expect(store.get(PENDING_RESTART_KEY)).toBe('');
    expect(reporter.reports).toEqual([]);
  });

  it('polls every 2 s and gives up after 90 s with the restart advice', async () => {
    const { replies, deps, events, reporter } = backend();
    let polls = 0;
    replies.status = () => (polls++, STATUS);
    const setup = runVirtualMicSetup('install', 'onboarding', () => undefined, deps);
    const failure = expect(setup).rejects.toMatchObject({
      message: 'Virtual microphone setup did not finish. Restart your computer if setup requested it, then try again.',
      details: { error_code: 'readiness_timeout', stage: 'verify_installation' },
    });
    await vi.advanceTimersByTimeAsync(88_000);
    expect(polls).toBe(45);
    await vi.advanceTimersByTimeAsync(2_000);
    await failure;
    expect(polls).toBe(46);
    expect(reporter.reports).toEqual([
      expect.objectContaining({
        source: 'virtual-mic-install',
        code: 'readiness_failed',
        rateLimitMs: 0,
        diagnostics: { source: 'onboarding', error_code: 'readiness_timeout', stage: 'verify_installation' },
      }),
    ]);
    expect(events.at(-1)).toEqual([
      'virtual_mic_install_failed',
      expect.objectContaining({
        source: 'onboarding',
        error: expect.stringMatching(/^Virtual microphone setup did not finish/),
      }),
    ]);
  });

  it('remembers an install that waits for a restart and completes it once at the first status after it', async () => {
    const first = backend();
    first.replies.install = () => ({ ok: true, restartRequired: true });
    const seen: VirtualMicStatus[] = [];
    const pending = await runVirtualMicSetup('install', 'settings', (status) => seen.push(status), first.deps);
    expect(pending).toMatchObject({ installed: false, restartRequired: true });
    expect(seen).toEqual([pending]);
    expect(JSON.parse(first.store.get(PENDING_RESTART_KEY)!)).toEqual({ source: 'settings', started: 1_000_000 });
    expect(first.events.at(-1)).toEqual(['virtual_mic_restart_required', { source: 'settings' }]);

    // After the restart: a new page over the same store.
    vi.setSystemTime(1_000_000 + 125_400);
    const after = backend(first.store);
    after.replies.status = () => ({ ...INSTALLED, restartRequired: true });
    await fetchVirtualMicStatus(after.deps);
    expect(after.events).toEqual([]);
    after.replies.status = () => INSTALLED;
    await fetchVirtualMicStatus(after.deps);
    await fetchVirtualMicStatus(after.deps);
    expect(after.events).toEqual([
      ['virtual_mic_install_completed', { source: 'settings', duration_seconds: 125, resumed_after_restart: true }],
    ]);
    expect(after.properties).toEqual([{ virtual_mic_installed: true }]);
    expect(after.store.get(PENDING_RESTART_KEY)).toBe('');
  });

  it('ends an uninstall when the driver is gone, even while a status still says installed', async () => {
    const { replies, deps, properties } = backend();
    let polls = 0;
    replies.status = () => ({ ...INSTALLED, driverPresent: ++polls < 3 });
    const setup = runVirtualMicSetup('uninstall', 'settings', () => undefined, deps);
    await vi.advanceTimersByTimeAsync(4_000);
    await expect(setup).resolves.toMatchObject({ installed: true, driverPresent: false });
    expect(properties).toEqual([{ virtual_mic_installed: false }]);
  });

  it.each([
    [
      'a refused change with its diagnostics',
      { ok: false, error: 'Helper exited.', exit_code: 3, stage: 'install_driver', script_line: 'x'.repeat(200) },
      'setup_failed',
      'Helper exited.',
      { source: 'settings', exit_code: 3, stage: 'install_driver', script_line: 'x'.repeat(160) },
    ],
    [
      'a change without an answer',
      null,
      'setup_failed',
      'Virtual microphone setup could not be completed. Please try again.',
      { source: 'settings' },
    ],
    [
      'a failed call',
      new Error('Command native_backend_request not found'),
      'setup_failed',
      'Command native_backend_request not found',
      { source: 'settings', error_code: 'ipc_failed', stage: 'helper_process' },
    ],
  ])('reports %s', async (_, reply, code, message, diagnostics) => {
    const { replies, deps, events, reporter } = backend();
    replies.install = () => {
      if (reply instanceof Error) throw reply;
      return reply;
    };
    await expect(runVirtualMicSetup('install', 'settings', () => undefined, deps)).rejects.toThrow(message);
    expect(reporter.reports).toEqual([expect.objectContaining({ source: 'virtual-mic-install', code, diagnostics })]);
    expect(events.at(-1)).toEqual(['virtual_mic_install_failed', { ...diagnostics, error: message.slice(0, 100) }]);
  });

  it('passes a cancelled prompt on without reporting it', async () => {
    const { replies, deps, events, reporter } = backend();
    replies.install = () => ({ ok: false, error: 'Installation cancelled.' });
    const error = await runVirtualMicSetup('install', 'settings', () => undefined, deps).catch(
      (caught: unknown) => caught,
    );
    expect(error).toBeInstanceOf(VirtualMicSetupError);
    expect(isSetupCancelled(error)).toBe(true);
    expect(reporter.reports).toEqual([]);
    expect(events).toEqual([['virtual_mic_install_started', { source: 'settings' }]]);
  });
});
