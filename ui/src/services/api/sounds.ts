// The soundboard's calls: the sound catalog and its files, the account's boards, own sounds and
// settings, and the community's sounds and boards.
import { requestJson } from './http';
import {
  readBoardsReply,
  readCommunityBoard,
  readFileLinks,
  readOwnSound,
  readOwnSounds,
  readSoundMap,
  readUpdatedAt,
  readUpload,
  type BoardsReply,
  type CommunityBoard,
  type OwnSound,
  type OwnSoundUpload,
} from './sound-reader';

const BASE = '/api/v1/realtime/sounds';
const id = (value: string) => encodeURIComponent(value);

type Reply<T = unknown> = { status?: unknown; data?: T } | null | undefined;

const data = async <T = unknown>(promise: Promise<Reply<T>>): Promise<T> => (await promise)?.data as T;

// A reply that should be one sound; one without an id or a name is a failure.
async function ownSound(promise: Promise<Reply>): Promise<OwnSound> {
  const sound = readOwnSound(await data(promise));
  if (!sound) throw new Error('invalid_reply');
  return sound;
}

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
  return readFileLinks((await data<{ files?: unknown }>(requestJson(`${BASE}/files`, { body: { ids } })))?.files);
}

export const fetchBoards = async (): Promise<BoardsReply> =>
  readBoardsReply(await data(requestJson(`${BASE}/boards`, { method: 'GET', cache: 'no-store' })));

// Answers the server's update time of the saved board (null when the reply tells none).
export async function saveBoard(board: { id: string; [member: string]: unknown }): Promise<string | number | null> {
  const { id: boardId, ...rest } = board;
  return readUpdatedAt(await data(requestJson(`${BASE}/boards/${id(boardId)}`, { method: 'PUT', body: rest })));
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

// Step one of an own sound: the backend then uploads the file to `uploadUrl`.
export async function createOwnSound(
  name: string,
  ext: string,
  bytes: number,
): Promise<OwnSoundUpload & { id: string }> {
  const read = readUpload(await data(requestJson(`${BASE}/mine`, { body: { name, ext: ext.toLowerCase(), bytes } })));
  if (!read?.id) throw new Error('upload_failed');
  return { ...read, id: read.id };
}

export const finishOwnSound = (soundId: string, duration?: number | null) =>
  ownSound(requestJson(`${BASE}/mine/${id(soundId)}/finish`, { body: withOptional({}, 'duration', duration) }));

export async function fetchOwnSounds(): Promise<OwnSound[]> {
  return readOwnSounds(await data(requestJson(`${BASE}/mine`, { method: 'GET', cache: 'no-store' })));
}

export const renameOwnSound = (soundId: string, name: string) =>
  ownSound(requestJson(`${BASE}/mine/${id(soundId)}`, { method: 'PATCH', body: { name } }));

// Step one of a file replacement: `key` goes back with the finish call.
export async function replaceOwnSoundFile(
  soundId: string,
  ext: string,
  bytes: number,
): Promise<OwnSoundUpload & { key: string }> {
  const read = readUpload(
    await data(requestJson(`${BASE}/mine/${id(soundId)}/file`, { body: { ext: ext.toLowerCase(), bytes } })),
  );
  if (!read?.key) throw new Error('upload_failed');
  return { ...read, key: read.key };
}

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

export async function lookupCommunitySounds(ids: string[]): Promise<OwnSound[]> {
  if (ids.length === 0) return [];
  return readSoundMap(await data(requestJson(`${BASE}/community/lookup`, { body: { ids } })));
}

export const fetchCommunityBoards = (sort: string, cursor?: string) =>
  data(requestJson(`${BASE}/community/boards${listQuery(sort, cursor)}`, { method: 'GET', cache: 'no-store' }));

// One community board; null when the reply does not read.
export const fetchCommunityBoard = async (boardId: string): Promise<CommunityBoard | null> =>
  readCommunityBoard(
    await data(requestJson(`${BASE}/community/boards/${id(boardId)}`, { method: 'GET', cache: 'no-store' })),
  );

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
