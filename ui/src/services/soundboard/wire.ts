// Boards as the account stores them: the wire form sent and received, its hash, and the
// conversion of a received board into a local one.
import type { ServerBoard, ServerPad } from '../api/sound-reader';
import {
  isIdOrNone,
  isRecordId,
  isUuidV4,
  padName,
  readBoardName,
  type Board,
  type BoardCommunity,
  type Pad,
  type Slot,
} from './model';

// A slot as sent: the pad in the form it is read in (key order is part of the form: it goes into
// the hash), or null.
export type WirePad = ServerPad | null;

export interface WireBoard {
  id: string;
  name: string | null;
  position: number;
  source: string | null;
  pads: WirePad[];
}

// Local file pads and empty slots travel as null; hotkeys and paths never travel.
export function wirePad(pad: Slot): WirePad {
  if (!pad) return null;
  const sound = pad.catalogId ?? pad.ownSoundId;
  if (!pad.voiceId && !sound) return null;
  const source = pad.voiceId ? { voice: pad.voiceId } : { sound: sound! };
  return { id: pad.id, ...source, name: pad.name, gainDb: pad.gainDb, loop: pad.loop, mic: pad.mic };
}

export function wireBoard(board: Board, position: number): WireBoard {
  return { id: board.id, name: board.name, position, source: board.source ?? null, pads: board.pads.map(wirePad) };
}

// djb2 with XOR over the UTF-16 code units, unsigned 32-bit, in base 36.
export function hashText(text: string): string {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) ^ text.charCodeAt(i)) >>> 0;
  return h.toString(36);
}

export function hashBoard(name: unknown, position: unknown, source: unknown, pads: unknown): string {
  return hashText(JSON.stringify([name, position, source, pads]));
}

export const hashWireBoard = (wire: WireBoard) => hashBoard(wire.name, wire.position, wire.source, wire.pads);

// Whether a received board keeps the rules the app makes boards by (those `readBoard` holds kept
// ones to): its id, name, source and public id. One that breaks them is refused whole, so it is
// neither taken, kept nor written back; a pad that breaks them only leaves its slot empty.
export const keepsBoardRules = (board: ServerBoard) =>
  isRecordId(board.id) &&
  readBoardName(board.name) !== undefined &&
  isIdOrNone(board.source) &&
  isIdOrNone(board.publicId);

export function communityOf(board: ServerBoard): BoardCommunity | undefined {
  const { visibility } = board;
  if (visibility === null) return undefined;
  if (visibility === 'private' && !board.publicId) return undefined;
  return { visibility, reasonCode: board.reasonCode, publicId: board.publicId || null, addCount: board.addCount };
}

export function withCommunity(board: Board, community: BoardCommunity | undefined): Board {
  const { community: _old, ...rest } = board;
  return community ? { ...rest, community } : rest;
}

const sameSource = (a: Pad, b: Pad) =>
  a.voiceId === b.voiceId && a.catalogId === b.catalogId && a.ownSoundId === b.ownSoundId;

function serverPad(value: ServerPad | null, local: Slot, localById: Map<string, Pad>): Slot {
  if (!value || !isRecordId(value.id) || !isRecordId(value.voice ?? value.sound))
    return local && !local.voiceId && !local.catalogId && !local.ownSoundId ? local : null;
  const source = value.voice
    ? { voiceId: value.voice }
    : isUuidV4(value.sound!)
      ? { ownSoundId: value.sound! }
      : { catalogId: value.sound! };
  const pad: Pad = {
    id: value.id,
    ...source,
    name: padName(value.name),
    path: '',
    gainDb: value.gainDb,
    loop: value.loop,
    mic: value.mic,
  };
  const previous = localById.get(value.id);
  if (previous && sameSource(previous, pad)) {
    pad.path = previous.path;
    if (previous.durationSeconds !== undefined) pad.durationSeconds = previous.durationSeconds;
  }
  if (previous?.hotkey) pad.hotkey = previous.hotkey;
  return pad;
}

// A received board (one that keeps the rules) in local form: an empty slot keeps a local file pad
// of the same slot; pads keep what only this machine knows (path, duration, hotkey) from the local
// pad of the same id.
export function localBoard(server: ServerBoard, local: Board | undefined): Board {
  const localPads = local?.pads ?? [];
  const localById = new Map(localPads.filter((pad): pad is Pad => pad !== null).map((pad) => [pad.id, pad]));
  const board: Board = {
    id: server.id,
    name: readBoardName(server.name) ?? null,
    pads: server.pads.map((pad, index) => serverPad(pad, localPads[index] ?? null, localById)),
  };
  if (server.source) board.source = server.source;
  return withCommunity(board, communityOf(server));
}
