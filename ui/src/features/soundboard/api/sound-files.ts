// The soundboard folder's files through the backend: removing them, the clips the editor
// exports, their sizes, and the clip that replaces an own sound's file on the account.
import { isObject } from '../../../lib/json/read';
import { backendRequest } from '../../../lib/shell/transport';
import type { OwnSound } from '../../../services/api/sound-reader';
import { finishOwnSoundFile, replaceOwnSoundFile } from '../../../services/api/sounds';
import { durationOf, exportClip, unloadSound, type EngineReply } from '../../../services/soundboard/engine';
import { extensionOf, isLocalFilePad, type Pad } from '../../../services/soundboard/model';

export type Trim = { start: number | null; end: number | null };

export const ignore = () => undefined;
export const pathOf = (value: unknown): string | null =>
  isObject(value) && typeof value['path'] === 'string' && value['path'] !== '' ? value['path'] : null;

export const removeFile = (path: string | null | undefined) => {
  if (path) void backendRequest('soundboardRemoveFile', { path }).catch(ignore);
};

// A pad leaving its slot: unloaded, and a local file pad's file deleted.
export function retire(pad: Pad | null | undefined): void {
  if (!pad) return;
  void unloadSound(pad.id);
  if (isLocalFilePad(pad)) removeFile(pad.path);
}

async function clipPath(): Promise<string> {
  const path = pathOf(await backendRequest('soundboardClipPath'));
  if (!path) throw new Error('error');
  return path;
}

export async function fileSize(path: string): Promise<number> {
  const reply = await backendRequest('soundboardFileSize', { path });
  const bytes = isObject(reply) ? reply['bytes'] : undefined;
  if (typeof bytes !== 'number') throw new Error('file_not_found');
  return bytes;
}

// The trimmed part of a file as a new clip; a clip the engine failed to write is deleted.
export async function exportTrimmed(source: string, trim: Trim): Promise<{ clip: string; duration: number | null }> {
  const clip = await clipPath();
  const reply: EngineReply = await exportClip(source, clip, trim.start, trim.end);
  if (!reply.ok) {
    removeFile(clip);
    throw new Error(reply.code ?? 'error');
  }
  return { clip, duration: durationOf(reply) ?? null };
}

// The trimmed part of `source` uploaded in place of the own sound's file; answers the clip, its
// duration and what the account says of the sound now. A clip that did not get there is deleted.
export async function replaceSoundFile(
  id: string,
  source: string,
  trim: Trim,
): Promise<{ clip: string; duration: number | null; finished: OwnSound }> {
  const { clip, duration } = await exportTrimmed(source, trim);
  try {
    const upload = await replaceOwnSoundFile(id, extensionOf(clip), await fileSize(clip));
    await backendRequest('soundboardUploadFile', {
      path: clip,
      url: upload.uploadUrl,
      contentType: upload.contentType,
    });
    return { clip, duration, finished: await finishOwnSoundFile(id, upload.key, duration) };
  } catch (error) {
    removeFile(clip);
    throw error;
  }
}
