// What the soundboard screen's groups of actions share: the soundboard and its state, analytics,
// and the later refreshes that follow a sound or board waiting for a check.
import type { ElectronBridge } from '../../../lib/bridge/types';
import type { Analytics } from '../../../services/analytics/client';
import type { Visibility } from '../../../services/api/sound-reader';
import { fetchOwnSounds } from '../../../services/api/sounds';
import type { Soundboard } from '../../../services/soundboard/soundboard';
import type { SoundboardStore } from '../../../services/soundboard/store';
import { PENDING_REFRESH_MS } from '../state/rules';
import { ignore } from './sound-files';

export interface SoundboardActionsOptions {
  soundboard: Soundboard;
  analytics: Pick<Analytics, 'trackEvent'>;
  bridge: Pick<ElectronBridge, 'openPathDialog'>;
  // The native open dialog's title.
  dialogTitle: string;
  setTimer?: (run: () => void, ms: number) => void;
}

export type PublishResult = { ok: true; visibility: Visibility } | { ok: false; code: string };

export interface ActionContext {
  soundboard: Soundboard;
  analytics: Pick<Analytics, 'trackEvent'>;
  state(): SoundboardStore;
  // The own sounds, and the boards, fetched again a few times while a check may be under way.
  refreshOwnSoundsLater(): void;
  refreshBoardsLater(): void;
}

export function createActionContext(options: SoundboardActionsOptions): ActionContext {
  const { soundboard, analytics } = options;
  const setTimer = options.setTimer ?? ((run, ms) => void setTimeout(run, ms));
  const state = () => soundboard.store.getState();

  function refreshOwnSoundsLater(): void {
    for (const ms of PENDING_REFRESH_MS) {
      setTimer(() => void fetchOwnSounds().then((list) => state().setOwnSounds(list), ignore), ms);
    }
  }

  function refreshBoardsLater(): void {
    for (const ms of PENDING_REFRESH_MS) setTimer(() => void soundboard.sync.fullSync(), ms);
  }

  return { soundboard, analytics, state, refreshOwnSoundsLater, refreshBoardsLater };
}
