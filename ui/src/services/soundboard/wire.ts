// Boards as the account stores them: the wire form sent and received, its hash, and the
// conversion of a received board into a local one.
import { VISIBILITIES, type Visibility } from '../api/sounds';
import {
  isObject,
  isUuidV4,
  MIC_MODES,
  newPadId,
  normalisePad,
  PAD_COUNT,
  padName,
  type Board,
  type BoardCommunity,
  type MicMode,
  type Pad,
  type Slot,
} from './model';

// Key order is part of the form (it goes into the hash).
export type WirePad = {
  id: string;
  voice?: string;
  sound?: string;
  name: string;
  gainDb: number;
  loop: boolean;
  mic: MicMode;
} | null;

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

// A board as the server sent it.
export interface ServerBoard {
  id: string;
  name?: unknown;
  position?: unknown;
  source?: unknown;
  pads?: unknown;
  updatedAt?: unknown;
  visibility?: unknown;
  reasonCode?: unknown;
  publicId?: unknown;
  addCount?: unknown;
}

export function readServerBoards(value: unknown): ServerBoard[] {
  const list = Array.isArray(value) ? value : [];
  return list.filter(
    (board): board is ServerBoard => isObject(board) && typeof board['id'] === 'string' && board['id'] !== '',
  );
}

// The hash of a received board as it came.
export const hashServerBoard = (board: ServerBoard) =>
  hashBoard(board.name ?? null, board.position ?? null, board.source ?? null, board.pads ?? null);

export function communityOf(board: ServerBoard): BoardCommunity | undefined {
  const visibility = board.visibility as Visibility;
  if (!VISIBILITIES.includes(visibility)) return undefined;
  const publicId = typeof board.publicId === 'string' && board.publicId !== '' ? board.publicId : null;
  if (visibility === 'private' && !publicId) return undefined;
  return {
    visibility,
    reasonCode: typeof board.reasonCode === 'string' ? board.reasonCode : null,
    publicId,
    addCount: typeof board.addCount === 'number' ? board.addCount : 0,
  };
}

export function withCommunity(board: Board, community: BoardCommunity | undefined): Board {
  const { community: _old, ...rest } = board;
  return community ? { ...rest, community } : rest;
}

const sameSource = (a: Pad, b: Pad) =>
  a.voiceId === b.voiceId && a.catalogId === b.catalogId && a.ownSoundId === b.ownSoundId;

function serverPad(value: unknown, local: Slot, localById: Map<string, Pad>): Slot {
  if (!isObject(value)) return local && !local.voiceId && !local.catalogId && !local.ownSoundId ? local : null;
  const voice = typeof value['voice'] === 'string' && value['voice'] !== '' ? value['voice'] : undefined;
  const sound = typeof value['sound'] === 'string' && value['sound'] !== '' ? value['sound'] : undefined;
  const id = typeof value['id'] === 'string' && value['id'] !== '' ? value['id'] : newPadId();
  const source = voice
    ? { voiceId: voice }
    : sound
      ? isUuidV4(sound)
        ? { ownSoundId: sound }
        : { catalogId: sound }
      : undefined;
  if (!source) return null;
  const pad: Pad = {
    id,
    ...source,
    name: padName(typeof value['name'] === 'string' ? value['name'] : ''),
    path: '',
    gainDb: typeof value['gainDb'] === 'number' && Number.isFinite(value['gainDb']) ? value['gainDb'] : 0,
    loop: value['loop'] === true,
    mic: MIC_MODES.includes(value['mic'] as MicMode) ? (value['mic'] as MicMode) : 'mix',
  };
  const previous = localById.get(id);
  if (previous && sameSource(previous, pad)) {
    pad.path = previous.path;
    if (previous.durationSeconds !== undefined) pad.durationSeconds = previous.durationSeconds;
  }
  if (previous?.hotkey) pad.hotkey = previous.hotkey;
  return pad;
}

// A received board in local form: an empty slot keeps a local file pad of the same slot; pads
// keep what only this machine knows (path, duration, hotkey) from the local pad of the same id.
export function localBoard(server: ServerBoard, local: Board | undefined): Board {
  const localPads = local?.pads ?? [];
  const localById = new Map(localPads.filter((pad): pad is Pad => pad !== null).map((pad) => [pad.id, pad]));
  const pads = Array.isArray(server.pads) ? server.pads : [];
  const board: Board = {
    id: server.id,
    name: typeof server.name === 'string' ? server.name : null,
    pads: Array.from({ length: PAD_COUNT }, (_, index) =>
      serverPad(pads[index], normalisePad(localPads[index] ?? null), localById),
    ),
  };
  if (typeof server.source === 'string' && server.source !== '') board.source = server.source;
  return withCommunity(board, communityOf(server));
}
