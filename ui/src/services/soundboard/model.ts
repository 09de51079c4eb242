// The soundboard's records: pads, boards of 15 slots, own sounds and catalog sounds, and the
// conversions between them.
import type { OwnSound, Visibility } from '../api/sounds';

export const PAD_COUNT = 15;
export const STARTER_BOARD_ID = 'starter';
export const PAD_NAME_LIMIT = 40;
export const DEFAULT_PAD_NAME = 'Sound';
export const MIC_MODES = ['mix', 'duck', 'replace'] as const;
export type MicMode = (typeof MIC_MODES)[number];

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

export const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
export const isUuidV4 = (text: string) => UUID_V4.test(text);

export const newPadId = () => `pad_${crypto.randomUUID()}`;
export const newBoardId = () => `board_${crypto.randomUUID()}`;

export const emptySlots = (): Slot[] => Array.from({ length: PAD_COUNT }, () => null);

export function starterBoard(): Board {
  return { id: STARTER_BOARD_ID, name: null, pads: emptySlots() };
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
