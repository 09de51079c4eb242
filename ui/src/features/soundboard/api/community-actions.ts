// What the user does with the community's boards and sounds: copying a board among their own,
// and reporting a board or a sound.
import { normaliseOwnSound, type CommunityBoard, type OwnSound } from '../../../services/api/sound-reader';
import { reportCommunityBoard, reportSound } from '../../../services/api/sounds';
import {
  cutBoardName,
  isRecordId,
  padFromCatalogSound,
  padFromCommunitySound,
  padName,
  type CatalogSound,
  type Pad,
} from '../../../services/soundboard/model';
import { errorCode } from '../state/rules';
import type { ActionContext } from './action-context';

// The pads of a community board as the user's own: a catalog sound from the catalog (or from the
// board's data when it names a library sound), else the community sound, which comes back among
// `remembered`. A slot whose sound is unknown stays empty.
export function communityBoardPads(
  community: CommunityBoard,
  catalog: Readonly<Record<string, CatalogSound>>,
): { pads: (Pad | null)[]; remembered: OwnSound[] } {
  const remembered: OwnSound[] = [];
  const pads = community.pads.map((wire) => {
    if (!wire?.sound || !isRecordId(wire.sound)) return null;
    const soundId = wire.sound;
    const data = community.sounds[soundId];
    const fromCatalog = catalog[soundId];
    let pad: Pad | null = null;
    if (fromCatalog) pad = padFromCatalogSound(fromCatalog);
    else if (data?.library === true)
      pad = padFromCatalogSound({
        name: wire.name,
        ...data,
        id: soundId,
        image: data.image ?? null,
        duration: null,
        path: null,
        remote: true,
      });
    else if (data) {
      const sound = normaliseOwnSound({ name: wire.name, ...data, id: soundId });
      remembered.push(sound);
      pad = padFromCommunitySound(sound);
    }
    if (!pad) return null;
    return { ...pad, name: padName(wire.name), gainDb: wire.gainDb, loop: wire.loop, mic: wire.mic };
  });
  return { pads, remembered };
}

export function createCommunityActions(context: ActionContext) {
  const { analytics, state } = context;

  // A copy of a community board among the user's boards, made by the rules kept boards are read
  // by; answers its id.
  function copyCommunityBoard(community: CommunityBoard, catalog: Readonly<Record<string, CatalogSound>>): string {
    const { pads, remembered } = communityBoardPads(community, catalog);
    if (remembered.length > 0) state().rememberCommunitySounds(remembered);
    const id = state().createBoard(cutBoardName(community.name), {
      pads,
      ...(isRecordId(community.id) ? { source: community.id } : {}),
    });
    analytics.trackEvent('soundboard_board_added', { board: 'community' });
    return id;
  }

  async function report(
    target: { kind: 'sound'; id: string; name: string } | { kind: 'board'; id: string },
    reason: string,
    note: string,
  ) {
    try {
      if (target.kind === 'board') await reportCommunityBoard(target.id, reason, note);
      else await reportSound(target.id, reason, target.name, note);
      analytics.trackEvent('soundboard_sound_reported', { reason });
      return { ok: true as const };
    } catch (error) {
      return { ok: false as const, code: errorCode(error) };
    }
  }

  return { copyCommunityBoard, report };
}
