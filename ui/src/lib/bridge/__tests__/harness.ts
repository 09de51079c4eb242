// A bridge over a FakeShell that answers what hydration asks, with a recording reporter and
// identity, under fake timers.
import { vi } from 'vitest';
import { FakeShell } from '../../../testing/fake-shell';
import { classifyError, errorText, type Diagnostics, type FailureReporter } from '../../reporting/failure-reporter';
import { createDesktopBridge, type BridgeOptions } from '../bridge';
import { DEFAULT_SETTINGS } from '../fallback';
import type { AppSettings } from '../types';

export const SETTINGS: AppSettings = {
  ...DEFAULT_SETTINGS,
  onboardingCompleted: true,
  apiKey: 'key',
  settingsVersion: 2,
};

export interface Reported {
  source: string;
  code: string;
  diagnostics: Diagnostics;
  rateLimitMs: number;
  detail?: string;
}

export function recordingReporter(): FailureReporter & { reports: Reported[] } {
  const reports: Reported[] = [];
  return {
    reports,
    report(source, code, diagnostics = {}, rateLimitMs = 0, error) {
      const detail = error === undefined ? {} : { detail: errorText(error) };
      reports.push({ source, code, diagnostics, rateLimitMs, ...detail });
    },
    classify: classifyError,
  };
}

export function hydratingShell(): FakeShell {
  let settings = { ...SETTINGS };
  return new FakeShell({
    commands: {
      native_store_snapshot: {},
      native_save_store: null,
      native_get_app_settings: () => settings,
      native_set_app_settings: (args: unknown) => {
        settings = { ...settings, ...(args as { partial: Partial<AppSettings> }).partial };
        return settings;
      },
      set_tray_state: null,
      set_tray_audio_controls: null,
      set_tray_voices: null,
      set_tray_visible: null,
      'autostart.is_enabled': false,
      'autostart.enable': null,
      'autostart.disable': null,
      'updater.check': null,
    },
    methods: { applyApiSettings: null, setStatisticsEnabled: null, setNativeAuthToken: null },
  });
}

// A reply that waits until the test settles it.
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function setUp(options: Partial<BridgeOptions> & { shell?: FakeShell } = {}) {
  vi.useFakeTimers();
  localStorage.clear();
  const warnings = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  const shell = options.shell ?? hydratingShell();
  const uninstall = shell.install();
  const reporter = recordingReporter();
  const bridge = createDesktopBridge({
    reporter,
    identity: { idToken: async () => 'id-token', handOverToken: async () => undefined },
    systemLanguages: () => ['en-US'],
    ...options,
  });
  const tearDown = async () => {
    await settle();
    uninstall();
    vi.useRealTimers();
    warnings.mockRestore();
  };
  return { shell, bridge, api: bridge.api, reporter, warnings, tearDown };
}

// Lets every pending reply and the work it starts run, without moving the clock.
export const settle = () => vi.advanceTimersByTimeAsync(0);

export const commandNames = (shell: FakeShell) =>
  shell.calls.map((call) =>
    call.command === 'native_backend_request' ? `method ${String(call.args['method'])}` : call.command,
  );
