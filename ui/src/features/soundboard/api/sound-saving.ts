// Saving the sound editor: a new own sound ("add") exported with its trim, uploaded, named, given
// its picture and placed on the editor's slot; or an own sound changed ("edit"), its pads following
// its new name and file.
import { normaliseOwnSound, type OwnSound } from '../../../services/api/sound-reader';
import { removeOwnSoundPicture, renameOwnSound, setOwnSoundPicture } from '../../../services/api/sounds';
import {
  isLocalFilePad,
  padFromOwnSound,
  padName,
  type LocalOwnSound,
  type Pad,
} from '../../../services/soundboard/model';
import { uploadOwnSound } from '../../../services/soundboard/sync';
import { errorCode } from '../state/rules';
import type { ActionContext } from './action-context';
import { exportTrimmed, removeFile, replaceSoundFile, retire } from './sound-files';

export interface EditorSave {
  mode: 'add' | 'edit';
  name: string;
  // undefined: unchanged; null: removed; else a data address.
  picture: string | null | undefined;
  trim: { start: number | null; end: number | null };
  // Add mode: the imported file and where the sound goes.
  imported?: string;
  target?: { boardId: string; index: number; replaceFile: boolean } | null;
  // Edit mode: the sound and the file the editor showed.
  sound?: LocalOwnSound;
  source?: { path: string; isSource: boolean; trim: { start: number | null; end: number | null } };
}

// A failure after the upload names the sound that now exists.
export type SaveResult =
  { ok: true; sound: LocalOwnSound; notice?: string } | { ok: false; code: string; sound?: LocalOwnSound };

async function applyPicture(sound: OwnSound, picture: string | null | undefined): Promise<OwnSound> {
  if (picture === undefined) return sound;
  if (picture === null) return sound.image ? removeOwnSoundPicture(sound.id) : sound;
  return setOwnSoundPicture(sound.id, picture);
}

// Places a freshly uploaded sound on the editor's target slot.
async function placeUploaded(
  { soundboard, analytics, state }: ActionContext,
  sound: LocalOwnSound,
  target: NonNullable<EditorSave['target']>,
): Promise<string | null> {
  const board = state().boards.find((entry) => entry.id === target.boardId);
  if (!board) return null;
  const old = board.pads[target.index] ?? null;
  let pad: Pad;
  if (target.replaceFile && old) {
    pad = { ...old, ownSoundId: sound.id, name: padName(sound.name), path: sound.path };
    delete pad.durationSeconds;
    delete pad.catalogId;
    delete pad.voiceId;
    if (isLocalFilePad(old) && old.path !== sound.path) removeFile(old.path);
  } else {
    pad = padFromOwnSound(sound);
    if (old?.hotkey) pad.hotkey = old.hotkey;
    retire(old);
  }
  state().setPad(target.boardId, target.index, pad);
  const reply = await soundboard.loadPad(pad);
  if (!(target.replaceFile && old)) analytics.trackEvent('soundboard_sound_added', { source: 'file' });
  if (!reply.ok) return reply.code ?? 'error';
  return reply['truncated'] === true ? 'cut' : null;
}

// Add mode: the trimmed clip becomes a new own sound; a clip that was not uploaded is deleted.
async function saveNew(context: ActionContext, save: EditorSave): Promise<SaveResult> {
  const { analytics, state } = context;
  const imported = save.imported!;
  const { clip, duration } = await exportTrimmed(imported, save.trim);
  let record: OwnSound;
  try {
    record = await uploadOwnSound(clip, save.name, duration);
  } catch (error) {
    removeFile(clip);
    throw error;
  }
  let sound: LocalOwnSound = {
    ...record,
    path: clip,
    sourcePath: imported,
    sourceStart: save.trim.start,
    sourceEnd: save.trim.end,
  };
  state().saveOwnSound(sound);
  analytics.trackEvent('soundboard_sound_uploaded', {
    picture: typeof save.picture === 'string',
    trimmed: save.trim.start !== null,
  });
  try {
    if (save.picture || record.name !== save.name) {
      const named = record.name !== save.name ? await renameOwnSound(record.id, save.name) : record;
      sound = { ...sound, ...(await applyPicture(named, save.picture)), path: clip };
      state().saveOwnSound(sound);
    }
  } catch (error) {
    return { ok: false, code: errorCode(error), sound };
  }
  const notice = save.target ? await placeUploaded(context, sound, save.target) : null;
  return notice ? { ok: true, sound, notice } : { ok: true, sound };
}

// Edit mode: the name, the picture, and a changed trim as a new file; the sound's pads take the
// new name (unless renamed on their own) and file.
async function saveEdit(context: ActionContext, save: EditorSave): Promise<SaveResult> {
  const { soundboard, state } = context;
  const before = save.sound!;
  const source = save.source!;
  let record: OwnSound = before;
  if (save.name !== before.name) record = await renameOwnSound(before.id, save.name);
  const trimChanged = save.trim.start !== source.trim.start || save.trim.end !== source.trim.end;
  let path = before.path;
  let duration = before.duration;
  if (trimChanged) {
    const replaced = await replaceSoundFile(before.id, source.path, save.trim);
    record = { ...record, ...replaced.finished };
    path = replaced.clip;
    duration = record.duration ?? replaced.duration;
  }
  if (save.picture !== undefined) record = { ...record, ...(await applyPicture(record, save.picture)) };
  const sound: LocalOwnSound = { ...before, ...normaliseOwnSound(record), path };
  if (trimChanged && source.isSource) {
    sound.sourceStart = save.trim.start;
    sound.sourceEnd = save.trim.end;
  }
  state().saveOwnSound(sound);
  if (sound.visibility === 'pending') context.refreshOwnSoundsLater();
  const affected: Pad[] = [];
  for (const board of state().boards) {
    for (const pad of board.pads) {
      if (!pad || pad.ownSoundId !== before.id) continue;
      const changes: Partial<Pad> = {};
      if (pad.name === padName(before.name)) changes.name = padName(sound.name);
      if (trimChanged) {
        changes.path = path;
        if (typeof duration === 'number') changes.durationSeconds = duration;
      }
      state().updatePadById(pad.id, changes);
      affected.push({ ...pad, ...changes });
    }
  }
  if (trimChanged) {
    if (before.path && before.path !== path && before.path !== sound.sourcePath) removeFile(before.path);
    await Promise.all(affected.map((pad) => soundboard.loadPad(pad)));
  }
  return { ok: true, sound };
}

export function createSoundSaving(context: ActionContext) {
  async function saveSound(save: EditorSave): Promise<SaveResult> {
    try {
      return await (save.mode === 'add' ? saveNew(context, save) : saveEdit(context, save));
    } catch (error) {
      return { ok: false, code: errorCode(error) };
    }
  }

  return { saveSound };
}
