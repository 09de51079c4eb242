// The soundboard's records: pads, boards of 15 slots, own sounds and catalog sounds, and the
// conversions between them.
import {
  isMicMode,
  isVisibility,
  MIC_MODES,
  PAD_COUNT,
  type MicMode,
  type OwnSound,
  type Visibility,
} from '../api/sound-reader';
import { isObject } from '../../lib/json/read';
import type { TranslationKey } from '../../lib/locale/translate';

export { MIC_MODES, PAD_COUNT, type MicMode };

export const STARTER_BOARD_ID = 'starter';
export const PAD_NAME_LIMIT = 40;
// In UTF-16 units, as the name fields count them.
export const BOARD_NAME_LIMIT = 40;
export const DEFAULT_PAD_NAME = 'Sound';

// Sound file extensions the soundboard takes.
export const SOUND_EXTENSIONS: readonly string[] = ['mp3', 'm4a', 'aac', 'ogg', 'flac', 'wav'];

// The catalog sounds of the first starter set, for boards filled before the set was recorded.
export const DEFAULT_STARTER_IDS: readonly string[] = [
  'airhorn',
  'applause',
  'drumroll',
  'laser',
  'boing',
  'sad-trombone',
  'crickets',
  'victory',
  'rimshot',
  'tada',
  'record-scratch',
  'cash-register',
  'ding',
  'whoosh',
  'wow',
];

export interface Pad {
  id: string;
  // At most one source; none makes a local file pad (only `path`).
  voiceId?: string;
  catalogId?: string;
  ownSoundId?: string;
  name: string;
  path: string;
  gainDb: number;
  loop: boolean;
  mic: MicMode;
  durationSeconds?: number;
  hotkey?: string;
}

export type Slot = Pad | null;

export interface BoardCommunity {
  visibility: Visibility;
  reasonCode?: string | null;
  publicId?: string | null;
  addCount?: number;
}

export interface Board {
  id: string;
  // Null: the starter board's localised name.
  name: string | null;
  pads: Slot[];
  source?: string;
  community?: BoardCommunity;
}

// An own sound with what this machine knows of it: its cached file, and the file it was
// uploaded from with its trim.
export interface LocalOwnSound extends OwnSound {
  path: string;
  sourcePath?: string;
  sourceStart?: number | null;
  sourceEnd?: number | null;
}

export interface CatalogSound {
  id: string;
  name: string;
  image: string | null;
  duration: number | null;
  // Null for a remote sound until it is cached.
  path: string | null;
  remote: boolean;
  rev?: string;
  // Rank: lower is more popular.
  trending?: number;
  mature?: boolean;
  category?: string;
  [member: string]: unknown;
}

export interface CatalogBoard {
  id: string;
  name?: string | null;
  sounds: string[];
}

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
export const isUuidV4 = (text: string) => UUID_V4.test(text);

// The ids boards and pads hold: the app's own ("starter", `board_<uuid>`, `pad_<uuid>`) and those of
// sounds, voices and community boards (slugs and UUIDs).
const RECORD_ID = /^[A-Za-z0-9_-]{1,128}$/;
export const isRecordId = (value: unknown): value is string => typeof value === 'string' && RECORD_ID.test(value);
// A reference that may be absent: none, empty, or an id that keeps the rules.
export const isIdOrNone = (value: unknown) =>
  value === undefined || value === null || value === '' || isRecordId(value);

// A board's name as creating or renaming one makes it: null (the default name), or 1 to 40 units
// once trimmed. Undefined for any other value: such a board is refused, not cut to fit.
export function readBoardName(value: unknown): string | null | undefined {
  if (value === null || value === undefined) return null;
  if (typeof value !== 'string') return undefined;
  const name = value.trim();
  return name.length >= 1 && name.length <= BOARD_NAME_LIMIT ? name : undefined;
}

// A name the app gives a board it makes from another's (a community board's): trimmed and cut to
// 40 units, never inside a surrogate pair.
export function cutBoardName(text: string): string {
  const name = text.trim().slice(0, BOARD_NAME_LIMIT);
  return /[\uD800-\uDBFF]$/.test(name) ? name.slice(0, -1) : name;
}

export const newPadId = () => `pad_${crypto.randomUUID()}`;
export const newBoardId = () => `board_${crypto.randomUUID()}`;

export const emptySlots = (): Slot[] => Array.from({ length: PAD_COUNT }, () => null);

export function starterBoard(): Board {
  return { id: STARTER_BOARD_ID, name: null, pads: emptySlots() };
}

// The name a board shows: its own; without one, the starter board's or a new board's default.
export function boardTitle(board: Pick<Board, 'id' | 'name'>, t: (key: TranslationKey) => string): string {
  if (board.name !== null) return board.name;
  return t(board.id === STARTER_BOARD_ID ? 'soundboard.starterBoard' : 'soundboard.defaultBoardName');
}

// Cut to at most `limit` characters (never inside a surrogate pair).
function cut(text: string, limit: number): string {
  const characters = Array.from(text);
  return characters.length > limit ? characters.slice(0, limit).join('') : text;
}

export function padName(name: string): string {
  const trimmed = name.trim();
  return trimmed === '' ? DEFAULT_PAD_NAME : cut(trimmed, PAD_NAME_LIMIT);
}

// "03 - air_horn.final.mp3" → "air horn final".
export function padNameFromFile(fileName: string): string {
  let name = fileName.replace(/^.*[/\\]/, '');
  const dot = name.lastIndexOf('.');
  if (dot > 0 && SOUND_EXTENSIONS.includes(name.slice(dot + 1).toLowerCase())) name = name.slice(0, dot);
  name = name
    .replace(/^\d+[\s._-]+(?=\D)/, '')
    .replace(/[_.-]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  return padName(name);
}

// Lower-case extension of a path or file name, without the dot.
export function extensionOf(path: string): string {
  const name = path.replace(/^.*[/\\]/, '');
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

const withDuration = (pad: Pad, duration: number | null | undefined): Pad =>
  typeof duration === 'number' && Number.isFinite(duration) ? { ...pad, durationSeconds: duration } : pad;

const basePad = (name: string, path: string): Pad => ({
  id: newPadId(),
  name: padName(name),
  path,
  gainDb: 0,
  loop: false,
  mic: 'mix',
});

export const padFromCatalogSound = (sound: CatalogSound): Pad =>
  withDuration({ ...basePad(sound.name, sound.path ?? ''), catalogId: sound.id }, sound.duration);

export const padFromOwnSound = (sound: LocalOwnSound): Pad =>
  withDuration({ ...basePad(sound.name, sound.path), ownSoundId: sound.id }, sound.duration);

export const padFromCommunitySound = (sound: OwnSound): Pad =>
  withDuration({ ...basePad(sound.name, ''), ownSoundId: sound.id }, sound.duration);

export const padFromVoice = (voice: { id: string; name?: string }): Pad => ({
  ...basePad(voice.name ?? '', ''),
  voiceId: voice.id,
});

export const isVoicePad = (pad: Pad) => typeof pad.voiceId === 'string';
export const isLocalFilePad = (pad: Pad) => !pad.voiceId && !pad.catalogId && !pad.ownSoundId;

// A stored or received pad in the record's shape; null for anything without an id.
export function normalisePad(value: unknown): Slot {
  if (!isObject(value) || typeof value['id'] !== 'string' || value['id'] === '') return null;
  const text = (key: string) =>
    typeof value[key] === 'string' && value[key] !== '' ? (value[key] as string) : undefined;
  const pad: Pad = {
    id: value['id'],
    name: padName(typeof value['name'] === 'string' ? value['name'] : ''),
    path: typeof value['path'] === 'string' ? value['path'] : '',
    gainDb: typeof value['gainDb'] === 'number' && Number.isFinite(value['gainDb']) ? value['gainDb'] : 0,
    loop: value['loop'] === true,
    mic: MIC_MODES.includes(value['mic'] as MicMode) ? (value['mic'] as MicMode) : 'mix',
  };
  const source = (['voiceId', 'catalogId', 'ownSoundId'] as const).find((key) => text(key));
  if (source) pad[source] = text(source);
  if (typeof value['durationSeconds'] === 'number' && Number.isFinite(value['durationSeconds']))
    pad.durationSeconds = value['durationSeconds'];
  if (text('hotkey')) pad.hotkey = text('hotkey');
  return pad;
}

// Exactly 15 slots: missing entries are empty, extra ones dropped.
export function normaliseSlots(pads: unknown): Slot[] {
  const list = Array.isArray(pads) ? pads : [];
  return Array.from({ length: PAD_COUNT }, (_, index) => normalisePad(list[index]));
}

export const padsOf = (boards: readonly Board[]): Pad[] =>
  boards.flatMap((board) => board.pads.filter((pad): pad is Pad => pad !== null));

export function findPad(
  boards: readonly Board[],
  padId: string,
): { board: Board; index: number; pad: Pad } | undefined {
  for (const board of boards) {
    const index = board.pads.findIndex((pad) => pad?.id === padId);
    if (index >= 0) return { board, index, pad: board.pads[index]! };
  }
  return undefined;
}

const SOURCES = ['voiceId', 'catalogId', 'ownSoundId'] as const;

// A kept pad in the record's shape, null for an empty slot, or undefined when it does not read: an
// id or source id that breaks the rules, a member of the wrong type or more than one source (an
// absent member takes its default).
export function readPad(value: unknown): Slot | undefined {
  if (value === null || value === undefined) return null;
  if (!isObject(value) || !isRecordId(value['id'])) return undefined;
  const has = (key: string) => value[key] !== undefined && value[key] !== null;
  const wrong = (key: string, check: (item: unknown) => boolean) => has(key) && !check(value[key]);
  const isText = (item: unknown) => typeof item === 'string';
  const isFinite = (item: unknown) => typeof item === 'number' && Number.isFinite(item);
  if (
    wrong('name', isText) ||
    wrong('path', isText) ||
    wrong('gainDb', isFinite) ||
    wrong('loop', (item) => typeof item === 'boolean') ||
    wrong('mic', isMicMode) ||
    wrong('durationSeconds', isFinite) ||
    wrong('hotkey', isText) ||
    SOURCES.some((key) => wrong(key, isRecordId)) ||
    SOURCES.filter(has).length > 1
  )
    return undefined;
  return normalisePad(value);
}

function readCommunity(value: unknown): BoardCommunity | null | undefined {
  if (value === undefined || value === null) return null;
  if (!isObject(value) || !isVisibility(value['visibility'])) return undefined;
  const { reasonCode, publicId, addCount } = value;
  const textOrNull = (item: unknown) => item === undefined || item === null || typeof item === 'string';
  if (!textOrNull(reasonCode) || !isIdOrNone(publicId)) return undefined;
  if (addCount !== undefined && !(typeof addCount === 'number' && Number.isFinite(addCount))) return undefined;
  return {
    visibility: value['visibility'],
    reasonCode: (reasonCode as string | null | undefined) ?? null,
    publicId: (publicId as string | null | undefined) ?? null,
    addCount: addCount ?? 0,
  };
}

// A kept board in the record's shape, or undefined when the board itself does not read: an id, a
// name, a source or a public id that breaks the rules, a sharing state of the wrong type, or pads
// that are not a list of at most 15 slots. A pad that does not read leaves its slot empty.
export function readBoard(value: unknown): Board | undefined {
  if (!isObject(value) || !isRecordId(value['id'])) return undefined;
  const { source, pads } = value;
  const name = readBoardName(value['name']);
  if (name === undefined) return undefined;
  if (!isIdOrNone(source)) return undefined;
  if (!Array.isArray(pads) || pads.length > PAD_COUNT) return undefined;
  const community = readCommunity(value['community']);
  if (community === undefined) return undefined;
  const slots = Array.from({ length: PAD_COUNT }, (_, index) => readPad(pads[index]) ?? null);
  const board: Board = { id: value['id'], name, pads: slots };
  if (typeof source === 'string' && source !== '') board.source = source;
  if (community) board.community = community;
  return board;
}

// Boards with ids unique across them: a board whose id came before is left out, a pad whose id
// came before (on any board) gets a fresh one and no hotkey. Answers the same list when nothing
// repeats.
export function uniqueIds(boards: readonly Board[]): Board[] {
  const boardIds = new Set<string>();
  const padIds = new Set<string>();
  let changed = false;
  const out: Board[] = [];
  for (const board of boards) {
    if (boardIds.has(board.id)) {
      changed = true;
      continue;
    }
    boardIds.add(board.id);
    let pads = board.pads;
    board.pads.forEach((pad, index) => {
      if (!pad) return;
      if (!padIds.has(pad.id)) {
        padIds.add(pad.id);
        return;
      }
      const { hotkey: _hotkey, ...rest } = pad;
      const fresh = { ...rest, id: newPadId() };
      padIds.add(fresh.id);
      if (pads === board.pads) pads = [...board.pads];
      pads[index] = fresh;
    });
    if (pads !== board.pads) changed = true;
    out.push(pads === board.pads ? board : { ...board, pads });
  }
  return changed ? out : (boards as Board[]);
}
