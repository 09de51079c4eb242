// What can go on a pad, the key that tells whether a board already holds it, and the pad made
// from it.
import {
  padFromCatalogSound,
  padFromCommunitySound,
  padFromOwnSound,
  padFromVoice,
  type Board,
  type CatalogSound,
  type LocalOwnSound,
  type Pad,
} from '../../../services/soundboard/model';
import type { OwnSound } from '../../../services/api/sound-reader';

// Something that can go on a pad.
export type BoardItem =
  | { kind: 'library'; sound: CatalogSound }
  | { kind: 'mine'; sound: LocalOwnSound }
  | { kind: 'community'; sound: OwnSound }
  | { kind: 'voice'; voice: { id: string; name?: string } }
  | { kind: 'file' };

export function itemKey(item: BoardItem): string | null {
  switch (item.kind) {
    case 'library':
      return `catalog:${item.sound.id}`;
    case 'mine':
    case 'community':
      return `own:${item.sound.id}`;
    case 'voice':
      return `voice:${item.voice.id}`;
    default:
      return null;
  }
}

export function padKey(pad: Pad): string | null {
  if (pad.catalogId) return `catalog:${pad.catalogId}`;
  if (pad.ownSoundId) return `own:${pad.ownSoundId}`;
  if (pad.voiceId) return `voice:${pad.voiceId}`;
  return null;
}

// A new pad made from an item.
export function padOf(item: Exclude<BoardItem, { kind: 'file' }>): Pad {
  switch (item.kind) {
    case 'library':
      return padFromCatalogSound(item.sound);
    case 'mine':
      return padFromOwnSound(item.sound);
    case 'community':
      return padFromCommunitySound(item.sound);
    case 'voice':
      return padFromVoice(item.voice);
  }
}

export const boardHolds = (board: Board, item: BoardItem) => {
  const key = itemKey(item);
  return key !== null && board.pads.some((pad) => pad !== null && padKey(pad) === key);
};
