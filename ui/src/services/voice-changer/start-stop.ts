// Starting and stopping a run. A start resolves the saved devices strictly against a fresh
// inventory and gives up when a stop overtakes it; a failed start is reported with the code of the
// text the user sees and the backend's own text as detail, a full disk only once per page.
import type { EngineState, RunAnswer } from '../../lib/bridge/replies';
import type { ElectronBridge, StartRequest } from '../../lib/bridge/types';
import { errorText, type Diagnostics, type FailureReporter } from '../../lib/reporting/failure-reporter';
import type { LatencyOverride } from '../dev-overrides/overrides';
import { resolveInputDevice, resolveOutputDevice } from '../devices/matching';
import type { VoiceConfig } from './config';
import { rewriteStartError, startFailureCode } from './failures';
import type { RunningSettingsApplier } from './running-settings';
import type { ControllerCore, LogLine, RunReply, StartSession, VoiceChangerState } from './state';

export const CHECKING_DEVICES = 'Checking audio devices…';

// Developer overrides that apply to the next start; none for accounts without developer access.
export interface StartOverrides {
  latencyOverride: LatencyOverride | null;
  testInputFile: string | null;
}

export type StartStop = Pick<VoiceChangerState, 'start' | 'stop'>;

export interface StartStopOptions {
  core: ControllerCore;
  bridge: Pick<ElectronBridge, 'startVoiceTransformation' | 'stopVoiceTransformation'>;
  reporter: FailureReporter;
  overrides: () => StartOverrides;
  applier: Pick<RunningSettingsApplier, 'pauseAndDrain' | 'markApplied'>;
  refreshDevices(options: { silent: true }): Promise<unknown>;
  log: LogLine;
}

function runReply(reply: RunAnswer, fallback: EngineState): RunReply {
  const answer: RunReply = { ok: reply.ok, status: reply.status ?? fallback };
  if (reply.error !== undefined) answer.error = reply.error;
  if (reply.errorCode !== undefined) answer.errorCode = reply.errorCode;
  return answer;
}

export function createStartStop(options: StartStopOptions): StartStop {
  const { core, bridge, reporter, applier, refreshDevices, log } = options;
  let stopCounter = 0;

  function reportStartFailure(shown: string, detail: string, extra: Diagnostics = {}): void {
    const code = startFailureCode(shown);
    const { qualityMode, monitorEnabled } = core.config();
    reporter.report(
      'voice-changer-start',
      code,
      { quality_mode: qualityMode, monitor_enabled: monitorEnabled, ...extra },
      code === 'insufficient_disk_space' ? Number.POSITIVE_INFINITY : 10_000,
      detail,
    );
  }

  async function runStart(voiceId: string, session: StartSession | undefined): Promise<RunReply> {
    const stopsBefore = stopCounter;
    core.publish({ state: 'starting', message: CHECKING_DEVICES, startedAt: null, updatedAt: core.now() });
    let inventory: Diagnostics = {};
    try {
      await applier.pauseAndDrain();
      await refreshDevices({ silent: true });
      const { audioDevices, inputDevices, outputDevices } = core.state();
      if (audioDevices.length > 0)
        inventory = { input_devices: inputDevices.length, output_devices: outputDevices.length };
      if (stopCounter !== stopsBefore) {
        const status = core.stoppedStatus();
        core.publish(status);
        return { ok: true, status };
      }
      const saved = core.config();
      const input = resolveInputDevice(saved.inputDevice, audioDevices);
      if (!input.ok) throw new Error(input.error);
      const output = resolveOutputDevice(saved.outputDevice, audioDevices);
      if (!output.ok) throw new Error(output.error);
      let monitorDevice = saved.monitorDevice;
      if (saved.monitorEnabled) {
        const monitor = resolveOutputDevice(saved.monitorDevice, audioDevices);
        if (!monitor.ok) throw new Error(monitor.error);
        monitorDevice = monitor.id;
      }
      const resolved: VoiceConfig = { ...saved, inputDevice: input.id, outputDevice: output.id, monitorDevice };
      applier.markApplied(resolved);
      const { latencyOverride, testInputFile } = options.overrides();
      const request: StartRequest = { ...resolved, voiceId };
      if (session) request['session'] = { ...session };
      if (latencyOverride) request['latencyOverride'] = { ...latencyOverride };
      if (testInputFile) request['testInput'] = testInputFile;
      const reply = await bridge.startVoiceTransformation(request);
      if (reply.ok) {
        core.publish(reply.status);
        return runReply(reply, core.state().status);
      }
      return failedStart(reply);
    } catch (error) {
      const { inputDevice, outputDevice } = core.config();
      const text = errorText(error);
      reportStartFailure(text, text, {
        input_selected: inputDevice.trim() !== '',
        output_selected: outputDevice.trim() !== '',
        ...inventory,
      });
      throw error;
    }
  }

  function failedStart(reply: RunAnswer): RunReply {
    const original = reply.error ?? reply.status?.message ?? '';
    const rewritten = rewriteStartError(original);
    if (rewritten) {
      void refreshDevices({ silent: true });
      reply.error = rewritten;
      if (reply.status) reply.status = { ...reply.status, message: rewritten };
    }
    const text = reply.error ?? reply.status?.message ?? '';
    reportStartFailure(text, original);
    // A refusal without a status still ends the local "starting".
    core.publish(reply.status ?? { state: 'error', message: text, startedAt: null, updatedAt: core.now() });
    if (reply.error) log('error', reply.error);
    return runReply(reply, core.state().status);
  }

  // An error status of `message` with the given start time, published and logged.
  function failed(message: string, startedAt: number | null): RunReply {
    const status: EngineState = { state: 'error', message, startedAt, updatedAt: core.now() };
    core.publish(status);
    log('error', message);
    return { ok: false, status, error: message };
  }

  return {
    start(voiceId, extra = {}, session) {
      const current = core.config();
      core.setConfig({
        ...current,
        refWav: extra.refWav ?? current.refWav,
        effect: extra.effect === undefined ? current.effect : extra.effect,
      });
      return core.whileBusy(async () => {
        try {
          return await runStart(voiceId, session);
        } catch (error) {
          return failed(errorText(error), null);
        }
      });
    },

    stop() {
      stopCounter += 1;
      const reportStop = (text: string) =>
        reporter.report('voice-changer-stop', reporter.classify(text, 'stop_failed'), {}, 60_000, text);
      return core.whileBusy(async () => {
        try {
          await applier.pauseAndDrain();
          const reply = await bridge.stopVoiceTransformation();
          if (!reply.ok) reportStop(reply.error ?? reply.status?.message ?? '');
          core.publish(reply.status);
          if (!reply.ok && reply.error) log('error', reply.error);
          return runReply(reply, core.state().status);
        } catch (error) {
          const message = errorText(error);
          reportStop(message);
          return failed(message, core.state().status.startedAt);
        }
      });
    },
  };
}
