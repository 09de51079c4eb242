// The soundboard's calls: the sound catalog and its files, the account's boards, own sounds and
// settings, and the community's sounds and boards.
import { requestJson } from './http';
import { cleanText } from './voice-reader';

const BASE = '/api/v1/realtime/sounds';
const id = (value: string) => encodeURIComponent(value);

type Reply<T = unknown> = { status?: unknown; data?: T } | null | undefined;

const data = async <T = unknown>(promise: Promise<Reply<T>>): Promise<T> => (await promise)?.data as T;

export const VISIBILITIES = ['private', 'pending', 'review', 'public', 'rejected'] as const;
export type Visibility = (typeof VISIBILITIES)[number];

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
// text is empty).
export function normaliseOwnSound(value: unknown): OwnSound {
  const sound = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  const orNull = <T>(v: unknown, type: string): T | null => (typeof v === type ? (v as T) : null);
  return {
    id: typeof sound['id'] === 'string' ? sound['id'] : '',
    name: cleanText(sound['name']) ?? '',
    image: orNull<string>(sound['image'], 'string'),
    duration: orNull<number>(sound['duration'], 'number'),
    bytes: orNull<number>(sound['bytes'], 'number'),
    createdAt: orNull<string>(sound['createdAt'], 'string'),
    visibility: VISIBILITIES.includes(sound['visibility'] as Visibility)
      ? (sound['visibility'] as Visibility)
      : 'private',
    reasonCode: orNull<string>(sound['reasonCode'], 'string'),
    addCount: typeof sound['addCount'] === 'number' ? sound['addCount'] : 0,
  };
}

// A list of sounds: entries without an id dropped, an id kept once.
export function readOwnSounds(value: unknown): OwnSound[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  return value
    .map(normaliseOwnSound)
    .filter((sound) => sound.id !== '' && !seen.has(sound.id) && Boolean(seen.add(sound.id)));
}

const ownSound = async (promise: Promise<Reply>): Promise<OwnSound> => normaliseOwnSound(await data(promise));

const withOptional = (body: Record<string, unknown>, key: string, value: unknown) =>
  value === undefined || value === null ? body : { ...body, [key]: value };

// The sound catalog; nothing when it is unavailable.
export async function fetchSoundCatalog(): Promise<unknown> {
  try {
    const reply = await requestJson<Reply>(BASE, { method: 'GET' });
    return reply?.status === 'ok' ? reply.data : undefined;
  } catch {
    return undefined;
  }
}

// Download links of catalog and own sounds, by id.
export async function fetchSoundFiles(ids: string[]): Promise<Record<string, string>> {
  const files = (await data<{ files?: unknown }>(requestJson(`${BASE}/files`, { body: { ids } })))?.files;
  return typeof files === 'object' && files !== null ? (files as Record<string, string>) : {};
}

export const fetchBoards = () => data(requestJson(`${BASE}/boards`, { method: 'GET', cache: 'no-store' }));

export function saveBoard(board: { id: string; [member: string]: unknown }): Promise<unknown> {
  const { id: boardId, ...rest } = board;
  return data(requestJson(`${BASE}/boards/${id(boardId)}`, { method: 'PUT', body: rest }));
}

export async function deleteBoard(boardId: string): Promise<void> {
  await requestJson(`${BASE}/boards/${id(boardId)}`, { method: 'DELETE' });
}

export const publishBoard = (boardId: string) =>
  data(requestJson(`${BASE}/boards/${id(boardId)}/publish`, { body: { consent: true } }));

export async function unpublishBoard(boardId: string): Promise<void> {
  await requestJson(`${BASE}/boards/${id(boardId)}/unpublish`);
}

export async function saveSoundboardSettings(settings: Record<string, unknown>): Promise<void> {
  await requestJson(`${BASE}/settings`, { method: 'PUT', body: settings });
}

export interface OwnSoundUpload {
  id: string;
  uploadUrl: string;
  contentType: string;
}

// Step one of an own sound: the backend then uploads the file to `uploadUrl`.
export const createOwnSound = (name: string, ext: string, bytes: number) =>
  data<OwnSoundUpload>(requestJson(`${BASE}/mine`, { body: { name, ext: ext.toLowerCase(), bytes } }));

export const finishOwnSound = (soundId: string, duration?: number | null) =>
  ownSound(requestJson(`${BASE}/mine/${id(soundId)}/finish`, { body: withOptional({}, 'duration', duration) }));

export async function fetchOwnSounds(): Promise<OwnSound[]> {
  return readOwnSounds(await data(requestJson(`${BASE}/mine`, { method: 'GET', cache: 'no-store' })));
}

export const renameOwnSound = (soundId: string, name: string) =>
  ownSound(requestJson(`${BASE}/mine/${id(soundId)}`, { method: 'PATCH', body: { name } }));

// Step one of a file replacement: `key` goes back with the finish call.
export const replaceOwnSoundFile = (soundId: string, ext: string, bytes: number) =>
  data<OwnSoundUpload & { key: string }>(
    requestJson(`${BASE}/mine/${id(soundId)}/file`, { body: { ext: ext.toLowerCase(), bytes } }),
  );

export const finishOwnSoundFile = (soundId: string, key: string, duration?: number | null) =>
  ownSound(
    requestJson(`${BASE}/mine/${id(soundId)}/file/finish`, { body: withOptional({ key }, 'duration', duration) }),
  );

export const setOwnSoundPicture = (soundId: string, image: string) =>
  ownSound(requestJson(`${BASE}/mine/${id(soundId)}/picture`, { method: 'PUT', body: { image } }));

export const removeOwnSoundPicture = (soundId: string) =>
  ownSound(requestJson(`${BASE}/mine/${id(soundId)}/picture`, { method: 'DELETE' }));

// A sound the server no longer knows counts as deleted.
export async function deleteOwnSound(soundId: string): Promise<void> {
  try {
    await requestJson(`${BASE}/mine/${id(soundId)}`, { method: 'DELETE' });
  } catch (error) {
    if (!(error instanceof Error && error.message === 'sound_not_found')) throw error;
  }
}

export const publishOwnSound = (soundId: string) =>
  data(requestJson(`${BASE}/mine/${id(soundId)}/publish`, { body: { consent: true } }));

export async function unpublishOwnSound(soundId: string): Promise<void> {
  await requestJson(`${BASE}/mine/${id(soundId)}/unpublish`);
}

function listQuery(sort: string | undefined, cursor?: string, q?: string): string {
  const query = new URLSearchParams();
  if (sort !== undefined) query.set('sort', sort);
  if (cursor) query.set('cursor', cursor);
  if (q) query.set('q', q);
  const text = query.toString();
  return text ? `?${text}` : '';
}

export const fetchCommunitySounds = (sort: string, cursor?: string, q?: string) =>
  data(requestJson(`${BASE}/community${listQuery(sort, cursor, q)}`, { method: 'GET', cache: 'no-store' }));

export const fetchTrendingSounds = async () =>
  (await data<{ sounds?: unknown }>(requestJson(`${BASE}/trending`, { method: 'GET' })))?.sounds;

export async function lookupCommunitySounds(ids: string[]): Promise<unknown> {
  if (ids.length === 0) return {};
  return data(requestJson(`${BASE}/community/lookup`, { body: { ids } }));
}

export const fetchCommunityBoards = (sort: string, cursor?: string) =>
  data(requestJson(`${BASE}/community/boards${listQuery(sort, cursor)}`, { method: 'GET', cache: 'no-store' }));

export const fetchCommunityBoard = (boardId: string) =>
  data(requestJson(`${BASE}/community/boards/${id(boardId)}`, { method: 'GET', cache: 'no-store' }));

export async function reportSound(soundId: string, reason: string, name: string, note?: string): Promise<void> {
  const body: Record<string, unknown> = { reason };
  if (note?.trim()) body['note'] = note;
  body['name'] = name;
  await requestJson(`${BASE}/${id(soundId)}/report`, { body });
}

export async function reportCommunityBoard(boardId: string, reason: string, note?: string): Promise<void> {
  const body: Record<string, unknown> = { reason };
  if (note?.trim()) body['note'] = note;
  await requestJson(`${BASE}/community/boards/${id(boardId)}/report`, { body });
}
