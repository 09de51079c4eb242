// The user's own sounds: deleting one (its pads unloaded, its files removed), and sending it to
// the community or taking it back.
import { normaliseOwnSound } from '../../../services/api/sound-reader';
import {
  deleteOwnSound as restDeleteOwnSound,
  publishOwnSound as restPublishOwnSound,
  unpublishOwnSound as restUnpublishOwnSound,
} from '../../../services/api/sounds';
import { unloadSound } from '../../../services/soundboard/engine';
import type { LocalOwnSound, Pad } from '../../../services/soundboard/model';
import { errorCode } from '../state/rules';
import type { ActionContext, PublishResult } from './action-context';
import { removeFile } from './sound-files';

export function createOwnSoundActions(context: ActionContext) {
  const { soundboard, analytics, state } = context;

  async function deleteSound(sound: LocalOwnSound): Promise<{ ok: true } | { ok: false; code: string }> {
    try {
      await restDeleteOwnSound(sound.id);
    } catch (error) {
      return { ok: false, code: errorCode(error) };
    }
    soundboard.preview.stop();
    const pads = state().boards.flatMap((board) =>
      board.pads.filter((pad): pad is Pad => pad?.ownSoundId === sound.id),
    );
    state().forgetOwnSound(sound.id);
    for (const pad of pads) void unloadSound(pad.id);
    removeFile(sound.path);
    if (sound.sourcePath && sound.sourcePath !== sound.path) removeFile(sound.sourcePath);
    return { ok: true };
  }

  async function publishSound(sound: LocalOwnSound): Promise<PublishResult> {
    try {
      const answer = normaliseOwnSound(await restPublishOwnSound(sound.id));
      const visibility = answer.id ? answer.visibility : 'pending';
      state().saveOwnSound({ ...sound, ...(answer.id ? answer : {}), visibility, path: sound.path });
      if (visibility === 'pending') context.refreshOwnSoundsLater();
      analytics.trackEvent('soundboard_sound_published', { result: visibility });
      return { ok: true, visibility };
    } catch (error) {
      return { ok: false, code: errorCode(error) };
    }
  }

  async function unpublishSound(sound: LocalOwnSound): Promise<{ ok: true } | { ok: false; code: string }> {
    try {
      await restUnpublishOwnSound(sound.id);
      state().saveOwnSound({ ...sound, visibility: 'private', reasonCode: null });
      return { ok: true };
    } catch (error) {
      return { ok: false, code: errorCode(error) };
    }
  }

  return { deleteSound, publishSound, unpublishSound };
}
