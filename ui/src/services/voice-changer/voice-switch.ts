// Applying a prepared voice: always to the configuration, and to a running voice changer in place
// (the sample, then the effect), or as a start over the running run where the backend cannot
// switch in place. That start hands over without a gap and without giving the default microphone
// back in between.
import type { ElectronBridge } from '../../lib/bridge/types';
import { errorText, type FailureReporter } from '../../lib/reporting/failure-reporter';
import { withPitch } from './config';
import type { ControllerCore, LogLine, ResolvedVoice } from './state';

export const SWITCH_NEEDS_RESTART = 'Switching voice requires restarting the voice changer.';

export interface VoiceSwitchOptions {
  core: ControllerCore;
  bridge: Pick<ElectronBridge, 'setVoiceTransformVoice' | 'setVoiceTransformEffect'>;
  reporter: FailureReporter;
  start(voiceId: string): Promise<unknown>;
  log: LogLine;
}

export function createVoiceSwitch({
  core,
  bridge,
  reporter,
  start,
  log,
}: VoiceSwitchOptions): (voice: ResolvedVoice) => Promise<void> {
  function reportSwitch(text: string): void {
    reporter.report('voice-switch', reporter.classify(text, 'switch_failed'), {}, 60_000, text);
    log('error', text);
  }

  return async function applyResolvedVoiceModel({ voiceId, refWav, effect = null }) {
    const before = core.config();
    const pitched = withPitch(effect, before.pitchSemitones);
    const sameSample = refWav.trim() === before.refWav.trim();
    const sameEffect = (pitched?.id ?? null) === (before.effect?.id ?? null);
    if (sameSample && sameEffect) return;
    core.setConfig({ ...before, refWav, effect: pitched });
    if (core.state().status.state !== 'running') return;
    await core.whileBusy(async () => {
      try {
        if ((before.refWav.trim() === '') !== (refWav.trim() === '')) {
          await start(voiceId);
          return;
        }
        if (!sameSample) {
          const reply = await bridge.setVoiceTransformVoice({ voiceId, refWav });
          core.publish(reply.status);
          if (!reply.ok) {
            if (reply.requiresRestart) {
              log('warning', reply.error ?? SWITCH_NEEDS_RESTART);
              await start(voiceId);
            } else {
              reportSwitch(reply.error ?? reply.status?.message ?? '');
            }
            return;
          }
        }
        if (!sameEffect) {
          const reply = await bridge.setVoiceTransformEffect({ effect: pitched, voiceId });
          core.publish(reply.status);
          if (!reply.ok) reportSwitch(reply.error ?? reply.status?.message ?? '');
        }
      } catch (error) {
        reportSwitch(errorText(error));
      }
    });
  };
}
