// The engine runtime's information and the engine package's status: the information is read again
// whenever a preparation ends, and a start that failed while the engine could not be prepared is
// over once it is ready (the voice changer is stopped then, not in error).
import type { EngineRuntimeStatus } from '../../lib/bridge/replies';
import type { ElectronBridge } from '../../lib/bridge/types';
import { errorText } from '../../lib/reporting/failure-reporter';
import type { ControllerCore } from './state';

export interface RuntimeStatus {
  loadRuntimeInfo(): Promise<void>;
  acceptEngineStatus(status: EngineRuntimeStatus | null | undefined): void;
}

export function createRuntimeStatus(
  core: ControllerCore,
  bridge: Pick<ElectronBridge, 'getVoiceTransformRuntimeInfo'>,
): RuntimeStatus {
  // Set by a failed engine preparation until the engine is ready again.
  let engineFailed = false;

  async function loadRuntimeInfo(): Promise<void> {
    try {
      const info = await bridge.getVoiceTransformRuntimeInfo();
      core.update({ runtimeInfo: info, runtimeError: null });
    } catch (error) {
      core.update({ runtimeInfo: null, runtimeError: errorText(error) });
    }
  }

  return {
    loadRuntimeInfo,
    acceptEngineStatus(status) {
      if (!status) return;
      core.update({ engineStatus: status });
      if (status.phase === 'error') engineFailed = true;
      if (status.phase === 'ready' && engineFailed) {
        engineFailed = false;
        if (core.state().status.state === 'error') core.publish(core.stoppedStatus());
      }
      if (status.phase === 'ready' || status.phase === 'error') void loadRuntimeInfo();
    },
  };
}
