// The virtual microphone from the pages: its status, and the setup flow that installs or removes
// it (shared by settings and onboarding). The flow runs the backend's change, then watches the
// status until the change shows; a change that needs a restart is remembered in the store
// (`virtual-mic-pending-restart`) so the first status after the restart completes it.
import { readVirtualMicStatus, type VirtualMicAnswer, type VirtualMicStatus } from '../../lib/bridge/replies';
import type { ElectronBridge } from '../../lib/bridge/types';
import { reportedByStoreWriter } from '../../lib/dropped-failures';
import { isObject } from '../../lib/json/read';
import { currentPlatform, type Platform } from '../../lib/platform/platform';
import { errorText, type Diagnostics, type FailureReporter } from '../../lib/reporting/failure-reporter';

export { readVirtualMicStatus, type VirtualMicStatus };

export const PENDING_RESTART_KEY = 'virtual-mic-pending-restart';
export const POLL_INTERVAL_MS = 2_000;
export const READY_TIMEOUT_MS = 90_000;

export const SETUP_FAILED = 'Virtual microphone setup could not be completed. Please try again.';
export const INSTALL_CANCELLED = 'Installation cancelled.';

// The text of a change that never showed; it names the system to restart.
export function readinessTimeoutText(platform: Platform = currentPlatform()): string {
  const system = platform === 'windows' ? 'Windows' : 'your computer';
  return `Virtual microphone setup did not finish. Restart ${system} if setup requested it, then try again.`;
}

export type SetupAction = 'install' | 'uninstall';
export type SetupSource = 'settings' | 'onboarding';

// The analytics the flow sends: events and user properties.
export interface UsageEvents {
  trackEvent(name: string, params?: Record<string, unknown>): void;
  setUserProperties(properties: Record<string, unknown>): void;
}

export interface SetupDeps {
  bridge: Pick<
    ElectronBridge,
    'getVirtualMicStatus' | 'installVirtualMic' | 'uninstallVirtualMic' | 'loadStoreSync' | 'saveStore'
  >;
  analytics: UsageEvents;
  reporter: FailureReporter;
  platform?: Platform;
  now?: () => number;
}

const DIAGNOSTIC_FIELDS = [
  'error_code',
  'stage',
  'script_line',
  'windows_version',
  'exit_code',
  'cable_before',
  'cable_after',
] as const;
type DiagnosticField = (typeof DIAGNOSTIC_FIELDS)[number];
export type SetupDetails = Partial<Record<DiagnosticField, string | number | boolean>>;

// A setup that failed: the finished text and what the backend said about where.
export class VirtualMicSetupError extends Error {
  override name = 'VirtualMicSetupError';
  constructor(
    message: string,
    readonly details: SetupDetails = {},
  ) {
    super(message);
  }
}

export function isSetupCancelled(error: unknown): boolean {
  return (
    error instanceof VirtualMicSetupError &&
    (error.details.error_code === 'cancelled' || error.message === INSTALL_CANCELLED)
  );
}

function setupErrorOf(answer: VirtualMicAnswer): VirtualMicSetupError {
  const details: SetupDetails = {};
  for (const field of DIAGNOSTIC_FIELDS) {
    const value = answer.details[field];
    if (value !== undefined) details[field] = value;
  }
  return new VirtualMicSetupError(answer.status.error?.trim() || SETUP_FAILED, details);
}

// The pending-restart marker: which screen started the change, and when.
export interface PendingRestart {
  source: string;
  started: number;
}

export function readPendingRestart(bridge: SetupDeps['bridge']): PendingRestart | null {
  try {
    const text = bridge.loadStoreSync(PENDING_RESTART_KEY);
    if (!text) return null;
    const stored: unknown = JSON.parse(text);
    const { source, started } = isObject(stored) ? stored : {};
    return typeof source === 'string' && typeof started === 'number' && Number.isFinite(started)
      ? { source, started }
      : null;
  } catch {
    return null;
  }
}

function writePendingRestart(bridge: SetupDeps['bridge'], marker: PendingRestart | null): void {
  void bridge.saveStore(PENDING_RESTART_KEY, marker ? JSON.stringify(marker) : '').catch(reportedByStoreWriter);
}

const seconds = (ms: number) => Math.max(0, Math.round(ms / 1000));

// Completes a change that waited for a restart: the first status that shows the microphone
// installed, with a marker from settings or onboarding, sends one completion.
export function noteVirtualMicStatus(status: VirtualMicStatus, deps: SetupDeps): void {
  if (!status.installed || status.restartRequired) return;
  const marker = readPendingRestart(deps.bridge);
  if (!marker || (marker.source !== 'settings' && marker.source !== 'onboarding')) return;
  const now = deps.now ?? Date.now;
  writePendingRestart(deps.bridge, null);
  deps.analytics.trackEvent('virtual_mic_install_completed', {
    source: marker.source,
    duration_seconds: seconds(now() - marker.started),
    resumed_after_restart: true,
  });
  deps.analytics.setUserProperties({ virtual_mic_installed: true });
}

// The status, read and noted.
export async function fetchVirtualMicStatus(deps: SetupDeps): Promise<VirtualMicStatus> {
  const { status } = await deps.bridge.getVirtualMicStatus();
  noteVirtualMicStatus(status, deps);
  return status;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function finished(action: SetupAction, status: VirtualMicStatus): boolean {
  if (action === 'install') return status.installed;
  return !(status.driverPresent ?? status.installed);
}

function diagnosticsOf(source: SetupSource, details: SetupDetails): Diagnostics {
  const diagnostics: Diagnostics = { source };
  for (const field of DIAGNOSTIC_FIELDS) {
    const value = details[field];
    if (value === undefined) continue;
    diagnostics[field] = typeof value === 'string' ? value.slice(0, field === 'error_code' ? 120 : 160) : value;
  }
  return diagnostics;
}

// Installs or removes the virtual microphone and answers the status it ended with. Every status
// read on the way goes to `onStatus`. Fails with a VirtualMicSetupError; a cancelled
// administrator prompt fails quietly (no report, no failure event).
export async function runVirtualMicSetup(
  action: SetupAction,
  source: SetupSource,
  onStatus: (status: VirtualMicStatus) => void,
  deps: SetupDeps,
): Promise<VirtualMicStatus> {
  const { bridge, analytics, reporter } = deps;
  const now = deps.now ?? Date.now;
  const started = now();

  const restartPending = (status: Partial<VirtualMicStatus> = {}): VirtualMicStatus => {
    if (action === 'install') writePendingRestart(bridge, { source, started });
    const pending = { ...readVirtualMicStatus(null), ...status, installed: false, restartRequired: true };
    onStatus(pending);
    analytics.trackEvent('virtual_mic_restart_required', { source });
    return pending;
  };

  try {
    writePendingRestart(bridge, null);
    analytics.trackEvent(`virtual_mic_${action}_started`, { source });
    const result = await (action === 'install' ? bridge.installVirtualMic() : bridge.uninstallVirtualMic());
    if (result.ok !== true) throw setupErrorOf(result);
    if (result.status.restartRequired) return restartPending();

    const polling = now();
    for (;;) {
      const answer = await bridge.getVirtualMicStatus();
      if (answer.ok === false || answer.status.error) throw setupErrorOf(answer);
      const { status } = answer;
      onStatus(status);
      if (status.restartRequired) return restartPending(status);
      if (finished(action, status)) {
        analytics.trackEvent(`virtual_mic_${action}_completed`, { source, duration_seconds: seconds(now() - started) });
        analytics.setUserProperties({ virtual_mic_installed: action === 'install' });
        return status;
      }
      if (now() - polling >= READY_TIMEOUT_MS) {
        throw new VirtualMicSetupError(readinessTimeoutText(deps.platform), {
          error_code: 'readiness_timeout',
          stage: 'verify_installation',
        });
      }
      await sleep(POLL_INTERVAL_MS);
    }
  } catch (caught) {
    const error =
      caught instanceof VirtualMicSetupError
        ? caught
        : new VirtualMicSetupError(errorText(caught) || SETUP_FAILED, {
            error_code: 'ipc_failed',
            stage: 'helper_process',
          });
    if (isSetupCancelled(error)) throw error;
    const diagnostics = diagnosticsOf(source, error.details);
    reporter.report(
      `virtual-mic-${action}`,
      error.details.stage === 'verify_installation' ? 'readiness_failed' : 'setup_failed',
      diagnostics,
      0,
      error,
    );
    analytics.trackEvent(`virtual_mic_${action}_failed`, { ...diagnostics, error: error.message.slice(0, 100) });
    throw error;
  }
}
