// Readers of the sound services' replies at the client's edge, each into a record of the members
// the pages know. A sound without a usable id or a name to show is dropped, and an id is kept once
// (its first readable entry). A board is read whole or not at all: a member of the wrong type
// (a name that is an object, pads that are not a list, a pad with a mic mode we do not know)
// drops the board, so nothing of it is stored, shown or saved back into the account; a member
// that is absent takes its default.
import { isObject, readUnique } from '../../lib/json/read';
import { isVisibility, VISIBILITIES, type Visibility } from './library';
import { cleanText } from './voice-reader';

export { VISIBILITIES, isVisibility, type Visibility };

export const PAD_COUNT = 15;
export const MIC_MODES = ['mix', 'duck', 'replace'] as const;
export type MicMode = (typeof MIC_MODES)[number];

export const isMicMode = (value: unknown): value is MicMode => MIC_MODES.includes(value as MicMode);

const idOf = (value: Record<string, unknown>): string | undefined =>
  typeof value['id'] === 'string' && value['id'] !== '' ? value['id'] : undefined;

// A name a person will see: a text without control or reordering characters, and not blank (made
// of spaces and invisible format characters only).
export function shownName(value: unknown): string | undefined {
  const text = cleanText(value)?.trim();
  return text && text.replace(/[\s\p{Cf}]/gu, '') !== '' ? text : undefined;
}

export interface OwnSound {
  id: string;
  name: string;
  image: string | null;
  duration: number | null;
  bytes: number | null;
  createdAt: unknown;
  visibility: Visibility;
  reasonCode: string | null;
  addCount: number;
}

// An own or community sound as the server sent it, each member of its type (an id that is not a
// text is empty, a name that is not a text is empty).
export function normaliseOwnSound(value: unknown): OwnSound {
  const sound = isObject(value) ? value : {};
  const orNull = <T>(v: unknown, type: string): T | null => (typeof v === type ? (v as T) : null);
  return {
    id: idOf(sound) ?? '',
    name: shownName(sound['name']) ?? '',
    image: orNull<string>(sound['image'], 'string'),
    duration: typeof sound['duration'] === 'number' && Number.isFinite(sound['duration']) ? sound['duration'] : null,
    bytes: typeof sound['bytes'] === 'number' && Number.isFinite(sound['bytes']) ? sound['bytes'] : null,
    createdAt: orNull<string>(sound['createdAt'], 'string'),
    visibility: isVisibility(sound['visibility']) ? sound['visibility'] : 'private',
    reasonCode: orNull<string>(sound['reasonCode'], 'string'),
    addCount: typeof sound['addCount'] === 'number' && Number.isFinite(sound['addCount']) ? sound['addCount'] : 0,
  };
}

// A sound to list, or null without an id or a name.
export function readOwnSound(value: unknown): OwnSound | null {
  const sound = normaliseOwnSound(value);
  return sound.id !== '' && sound.name !== '' ? sound : null;
}

export const readOwnSounds = (value: unknown): OwnSound[] => readUnique(value, readOwnSound);

// Sounds by id (a community lookup's answer): entries that do not read dropped.
export function readSoundMap(value: unknown): OwnSound[] {
  return isObject(value) ? readUnique(Object.values(value), readOwnSound) : [];
}

// Download links by id: only texts are kept.
export function readFileLinks(value: unknown): Record<string, string> {
  if (!isObject(value)) return {};
  return Object.fromEntries(
    Object.entries(value).filter((entry): entry is [string, string] => typeof entry[1] === 'string' && entry[1] !== ''),
  );
}

// Where an own sound's file goes: the link the backend uploads it to, the new sound's id (making
// one) or the key the finish call takes back (replacing a file).
export interface OwnSoundUpload {
  id?: string;
  key?: string;
  uploadUrl: string;
  contentType: string;
}

export function readUpload(value: unknown): OwnSoundUpload | null {
  if (!isObject(value)) return null;
  const { uploadUrl, contentType } = value;
  if (typeof uploadUrl !== 'string' || uploadUrl === '' || typeof contentType !== 'string') return null;
  const upload: OwnSoundUpload = { uploadUrl, contentType };
  const id = idOf(value);
  if (id) upload.id = id;
  if (typeof value['key'] === 'string' && value['key'] !== '') upload.key = value['key'];
  return upload;
}

// One of the rules of a record's members: `undefined` when the member does not read.
type Read<T> = (value: unknown) => T | undefined;

// Reads the members of one record: an absent (or null) member takes its default; one of the wrong
// type marks the whole record wrong.
function members(record: Record<string, unknown>) {
  let wrong = false;
  const take = <T>(key: string, read: Read<T>, fallback: T): T => {
    const value = record[key];
    if (value === undefined || value === null) return fallback;
    const read_ = read(value);
    if (read_ !== undefined) return read_;
    wrong = true;
    return fallback;
  };
  return { take, wrong: () => wrong };
}

const asText: Read<string> = (value) => (typeof value === 'string' ? value : undefined);
const asId: Read<string> = (value) => (typeof value === 'string' && value !== '' ? value : undefined);
const asFinite: Read<number> = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : undefined);
const asBoolean: Read<boolean> = (value) => (typeof value === 'boolean' ? value : undefined);
const asMic: Read<MicMode> = (value) => (isMicMode(value) ? value : undefined);
const asVisibility: Read<Visibility> = (value) => (isVisibility(value) ? value : undefined);
const asTime: Read<string | number> = (value) =>
  typeof value === 'string' || (typeof value === 'number' && Number.isFinite(value)) ? value : undefined;

// A pad as boards travel: its source (a voice, or a sound of the catalog or an own one), its name
// and playback; key order is the wire form's.
export interface ServerPad {
  id: string;
  voice?: string;
  sound?: string;
  name: string;
  gainDb: number;
  loop: boolean;
  mic: MicMode;
}

// A slot: null when empty, a pad, or undefined when it does not read. A pad has an id and exactly
// one source.
export function readServerPad(value: unknown): ServerPad | null | undefined {
  if (value === null) return null;
  if (!isObject(value)) return undefined;
  const { take, wrong } = members(value);
  const id = asId(value['id']);
  const voice = take<string | undefined>('voice', asId, undefined);
  const sound = take<string | undefined>('sound', asId, undefined);
  const name = cleanText(take('name', asText, ''))!;
  const gainDb = take('gainDb', asFinite, 0);
  const loop = take('loop', asBoolean, false);
  const mic = take('mic', asMic, 'mix');
  if (!id || wrong() || (voice === undefined) === (sound === undefined)) return undefined;
  const source = voice !== undefined ? { voice } : { sound: sound! };
  return { id, ...source, name, gainDb, loop, mic };
}

// Up to 15 slots, each of which reads; shorter lists are filled with empty slots.
export function readServerPads(value: unknown): (ServerPad | null)[] | undefined {
  if (!Array.isArray(value) || value.length > PAD_COUNT) return undefined;
  const pads: (ServerPad | null)[] = [];
  for (let index = 0; index < PAD_COUNT; index++) {
    const pad = readServerPad(value[index] ?? null);
    if (pad === undefined) return undefined;
    pads.push(pad);
  }
  return pads;
}

// A board of the account as the server keeps it.
export interface ServerBoard {
  id: string;
  // Null: the starter board's localised name (or a board that was given none).
  name: string | null;
  position: number | null;
  source: string | null;
  pads: (ServerPad | null)[];
  updatedAt: string | number | null;
  visibility: Visibility | null;
  reasonCode: string | null;
  publicId: string | null;
  addCount: number;
}

export function readServerBoard(value: unknown): ServerBoard | undefined {
  if (!isObject(value)) return undefined;
  const { take, wrong } = members(value);
  const id = asId(value['id']);
  const pads = readServerPads(value['pads']);
  const name = take<string | null>('name', asText, null);
  const board: Omit<ServerBoard, 'id' | 'pads'> = {
    name: name === null ? null : cleanText(name)!,
    position: take<number | null>('position', asFinite, null),
    source: take<string | null>('source', asText, null),
    updatedAt: take<string | number | null>('updatedAt', asTime, null),
    visibility: take<Visibility | null>('visibility', asVisibility, null),
    reasonCode: take<string | null>('reasonCode', asText, null),
    publicId: take<string | null>('publicId', asText, null),
    addCount: take('addCount', asFinite, 0),
  };
  if (!id || !pads || wrong()) return undefined;
  return { id, ...board, pads };
}

// A saved board's update time, from the reply to saving it.
export const readUpdatedAt = (value: unknown): string | number | null =>
  (isObject(value) ? asTime(value['updatedAt']) : undefined) ?? null;

// The account's boards and soundboard setting. `unread`: the ids of boards the reply holds that
// did not read (or came again under an id already read); they are neither taken nor deleted here.
export interface BoardsReply {
  boards: ServerBoard[];
  unread: string[];
  showMature: boolean | null;
}

export function readBoardsReply(value: unknown): BoardsReply {
  const reply = isObject(value) ? value : {};
  const read = new Map<string, { board: ServerBoard; place: number }>();
  const unread = new Set<string>();
  (Array.isArray(reply['boards']) ? reply['boards'] : []).forEach((item: unknown, index) => {
    const board = readServerBoard(item);
    if (board && !read.has(board.id)) read.set(board.id, { board, place: board.position ?? index });
    else if (isObject(item) && asId(item['id'])) unread.add(item['id'] as string);
  });
  const settings = isObject(reply['settings']) ? reply['settings'] : {};
  return {
    boards: [...read.values()].sort((a, b) => a.place - b.place).map(({ board }) => board),
    unread: [...unread].filter((id) => !read.has(id)),
    showMature: typeof settings['showMature'] === 'boolean' ? settings['showMature'] : null,
  };
}

// A community board: its public id, name, pads and the sounds its pads name.
export interface CommunityBoard {
  id: string;
  name: string;
  pads: (ServerPad | null)[];
  // What the server tells of each sound on the board; `library` for a catalog sound.
  sounds: Record<string, CommunitySoundData>;
  addCount: number;
}

export interface CommunitySoundData {
  name?: string;
  image?: string;
  library?: boolean;
  mature?: boolean;
  [member: string]: string | number | boolean | undefined;
}

// A sound's plain members, its name cleaned.
function readBoardSound(value: unknown): CommunitySoundData | undefined {
  if (!isObject(value)) return undefined;
  const sound: CommunitySoundData = {};
  for (const [key, item] of Object.entries(value)) {
    if (key === 'id' || key === 'name') continue;
    if (typeof item === 'string' || typeof item === 'boolean' || (typeof item === 'number' && Number.isFinite(item)))
      sound[key] = item;
  }
  const name = shownName(value['name']);
  if (name !== undefined) sound.name = name;
  return sound;
}

// A community board, or null: without an id or a name, or with a pad or a member that does not
// read. Sounds that do not read are left out (their pads show without them).
export function readCommunityBoard(value: unknown): CommunityBoard | null {
  if (!isObject(value)) return null;
  const { take, wrong } = members(value);
  const id = asId(value['id']);
  const name = shownName(value['name']);
  const pads = readServerPads(value['pads']);
  const addCount = take('addCount', asFinite, 0);
  const soundsValue = take<Record<string, unknown>>('sounds', (entry) => (isObject(entry) ? entry : undefined), {});
  if (!id || !name || !pads || wrong()) return null;
  const sounds: Record<string, CommunitySoundData> = {};
  for (const [soundId, entry] of Object.entries(soundsValue)) {
    const sound = readBoardSound(entry);
    if (sound) sounds[soundId] = sound;
  }
  return { id, name, pads, sounds, addCount };
}
