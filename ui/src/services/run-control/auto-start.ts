// The automatic start: checked once per page, as soon as the runtime is ready with a voice selected
// and the voice changer idle; it starts when the settings ask for it.
import type { ElectronBridge } from '../../lib/bridge/types';
import type { VoiceChangerController } from '../voice-changer/controller';

// What happens once per page, whichever main view runs.
export interface RunPageOnce {
  autoStartChecked: boolean;
}

export interface AutoStartOptions {
  bridge: Pick<ElectronBridge, 'getAppSettings'>;
  controller: VoiceChangerController;
  page: RunPageOnce;
  selected(): string;
  start(): Promise<unknown>;
}

// Checks whether the automatic start is due.
export function createAutoStart({ bridge, controller, page, selected, start }: AutoStartOptions): () => void {
  return () => {
    const { runtimeInfo, status } = controller.getState();
    if (page.autoStartChecked || runtimeInfo?.ready !== true || selected() === '' || status.state !== 'idle') return;
    page.autoStartChecked = true;
    // Settings that cannot be read start nothing by themselves; the user starts the voice.
    bridge
      .getAppSettings()
      .then((settings) => (settings.autoStartVoiceChanger ? start() : undefined))
      .catch(() => undefined);
  };
}
