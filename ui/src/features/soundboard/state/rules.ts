// Sharing rules of boards and own sounds, and the texts that failure codes map to.
import type { TranslationKey } from '../../../lib/locale/translate';
import { STARTER_BOARD_ID, type Board, type LocalOwnSound } from '../../../services/soundboard/model';

export const PUBLISH_MIN_SOUNDS = 5;
export const PROTECTED_ADD_COUNT = 25;
// After a submission that waits for a check, the lists are fetched again at these delays.
export const PENDING_REFRESH_MS = [5000, 20_000] as const;

const SHARED = new Set(['public', 'pending', 'review']);

export const isShared = (visibility: string | null | undefined) =>
  visibility !== null && visibility !== undefined && SHARED.has(visibility);
export const isBoardShared = (board: Board) => isShared(board.community?.visibility);
export const isPublishable = (board: Board) => (board.id !== STARTER_BOARD_ID && !board.source) || isBoardShared(board);
export const isBoardProtected = (board: Board) =>
  isBoardShared(board) && (board.community?.addCount ?? 0) > PROTECTED_ADD_COUNT;

export type Requirement =
  | { key: 'soundboard.boardNeedsName' | 'soundboard.boardTooFewSounds' }
  | { key: 'soundboard.boardNeedsPicturesFor'; names: string[] };

// Every unmet requirement for sharing a board: a name, 5 sounds (catalog or own), and a picture on
// each own sound on it that is not public yet.
export function boardRequirements(board: Board, ownSounds: readonly LocalOwnSound[]): Requirement[] {
  const unmet: Requirement[] = [];
  if (!board.name?.trim()) unmet.push({ key: 'soundboard.boardNeedsName' });
  const pads = board.pads.filter((pad) => pad !== null);
  if (pads.filter((pad) => pad.catalogId || pad.ownSoundId).length < PUBLISH_MIN_SOUNDS)
    unmet.push({ key: 'soundboard.boardTooFewSounds' });
  const own = new Map(ownSounds.map((sound) => [sound.id, sound]));
  const names = [
    ...new Set(
      pads.flatMap((pad) => {
        const sound = pad.ownSoundId ? own.get(pad.ownSoundId) : undefined;
        return sound && sound.visibility !== 'public' && !sound.image ? [sound.name] : [];
      }),
    ),
  ];
  if (names.length > 0) unmet.push({ key: 'soundboard.boardNeedsPicturesFor', names });
  return unmet;
}

// The sharing state's badge.
export const STATUS_KEYS: Readonly<Record<string, TranslationKey>> = {
  public: 'community.statusLive',
  pending: 'community.statusChecking',
  review: 'community.statusReview',
  rejected: 'community.statusRejected',
};

// A menu that could not be opened.
export const MENU_FAILED = 'menu_failed';

export const NOTICE_KEYS: Readonly<Record<string, TranslationKey>> = {
  [MENU_FAILED]: 'customVoice.errorActions',
  not_running: 'soundboard.noOutput',
  engine_not_running: 'soundboard.noOutput',
  output_failed: 'soundboard.outputFailed',
  engine_outdated: 'soundboard.engineOutdated',
  unsupported: 'soundboard.errorUnsupported',
  too_large: 'soundboard.errorTooLarge',
  empty: 'soundboard.errorEmpty',
  silent: 'soundboard.errorSilent',
  corrupt: 'soundboard.errorCorrupt',
  file_not_found: 'soundboard.errorMissing',
  error: 'soundboard.errorGeneric',
  cut: 'soundboard.playsFirstSeconds',
};

export const noticeKey = (code: string): TranslationKey => NOTICE_KEYS[code] ?? 'soundboard.errorGeneric';

const EDITOR_KEYS: Readonly<Record<string, TranslationKey>> = {
  own_sound_limit_reached: 'soundboard.ownLimit',
  invalid_image: 'soundboard.pictureInvalid',
  too_large: 'soundboard.pictureInvalid',
  engine_outdated: 'soundboard.engineOutdated',
  unsupported: 'soundboard.errorUnsupported',
  corrupt: 'soundboard.errorCorrupt',
  silent: 'soundboard.errorSilent',
  not_running: 'soundboard.cutFailed',
  engine_not_running: 'soundboard.cutFailed',
  unwritable: 'soundboard.cutFailed',
  invalid_path: 'soundboard.cutFailed',
  error: 'soundboard.cutFailed',
};

export const editorErrorKey = (code: string): TranslationKey => EDITOR_KEYS[code] ?? 'soundboard.saveFailed';

const PUBLISH_KEYS: Readonly<Record<string, TranslationKey>> = {
  publishing_not_open: 'community.errorPublishNotOpen',
  community_banned: 'community.errorBanned',
  too_many_attempts: 'community.errorTooManyAttempts',
  image_required: 'soundboard.publishPictureRequired',
};

const BOARD_PUBLISH_KEYS: Readonly<Record<string, TranslationKey>> = {
  ...PUBLISH_KEYS,
  name_required: 'soundboard.boardNeedsName',
  too_few_sounds: 'soundboard.boardTooFewSounds',
  pictures_required: 'soundboard.boardNeedsPictures',
};

export const publishErrorKey = (code: string, board = false): TranslationKey =>
  (board ? BOARD_PUBLISH_KEYS : PUBLISH_KEYS)[code] ?? 'community.errorGeneric';

export const errorCode = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : 'error';
