// What the soundboard screen does with the account, the engine and the sound files: importing,
// placing items on pads, saving the sound editor, deleting and sharing own sounds and boards,
// copying community boards and reporting. Every store change follows the server's or the
// engine's acceptance; files made for a failed operation are deleted.
import { isObject } from '../../../lib/json/read';
import type { ElectronBridge } from '../../../lib/bridge/types';
import { backendRequest } from '../../../lib/shell/transport';
import type { Analytics } from '../../../services/analytics/client';
import {
  isVisibility,
  normaliseOwnSound,
  type CommunityBoard,
  type OwnSound,
  type Visibility,
} from '../../../services/api/sound-reader';
import {
  deleteOwnSound as restDeleteOwnSound,
  fetchOwnSounds,
  finishOwnSoundFile,
  publishBoard as restPublishBoard,
  publishOwnSound as restPublishOwnSound,
  removeOwnSoundPicture,
  renameOwnSound,
  replaceOwnSoundFile,
  reportCommunityBoard,
  reportSound,
  setOwnSoundPicture,
  unpublishBoard as restUnpublishBoard,
  unpublishOwnSound as restUnpublishOwnSound,
} from '../../../services/api/sounds';
import { durationOf, exportClip, unloadSound, type EngineReply } from '../../../services/soundboard/engine';
import {
  cutBoardName,
  extensionOf,
  isLocalFilePad,
  isRecordId,
  padFromCatalogSound,
  padFromCommunitySound,
  padFromOwnSound,
  padFromVoice,
  padName,
  padNameFromFile,
  SOUND_EXTENSIONS,
  type Board,
  type CatalogSound,
  type LocalOwnSound,
  type Pad,
} from '../../../services/soundboard/model';
import type { Soundboard } from '../../../services/soundboard/soundboard';
import { uploadOwnSound } from '../../../services/soundboard/sync';
import { errorCode, PENDING_REFRESH_MS } from '../state/rules';

export const OWN_NAME_LIMIT = 80;
// The failure of importing a file of no bytes.
const EMPTY_FILE = 'empty';

// Something that can go on a pad.
export type BoardItem =
  | { kind: 'library'; sound: CatalogSound }
  | { kind: 'mine'; sound: LocalOwnSound }
  | { kind: 'community'; sound: OwnSound }
  | { kind: 'voice'; voice: { id: string; name?: string } }
  | { kind: 'file' };

export function itemKey(item: BoardItem): string | null {
  switch (item.kind) {
    case 'library':
      return `catalog:${item.sound.id}`;
    case 'mine':
    case 'community':
      return `own:${item.sound.id}`;
    case 'voice':
      return `voice:${item.voice.id}`;
    default:
      return null;
  }
}

export function padKey(pad: Pad): string | null {
  if (pad.catalogId) return `catalog:${pad.catalogId}`;
  if (pad.ownSoundId) return `own:${pad.ownSoundId}`;
  if (pad.voiceId) return `voice:${pad.voiceId}`;
  return null;
}

// A new pad made from an item.
export function padOf(item: Exclude<BoardItem, { kind: 'file' }>): Pad {
  switch (item.kind) {
    case 'library':
      return padFromCatalogSound(item.sound);
    case 'mine':
      return padFromOwnSound(item.sound);
    case 'community':
      return padFromCommunitySound(item.sound);
    case 'voice':
      return padFromVoice(item.voice);
  }
}

export const boardHolds = (board: Board, item: BoardItem) => {
  const key = itemKey(item);
  return key !== null && board.pads.some((pad) => pad !== null && padKey(pad) === key);
};

export interface ImportedFile {
  path: string;
  name: string;
}

const ignore = () => undefined;
const pathOf = (value: unknown): string | null =>
  isObject(value) && typeof value['path'] === 'string' && value['path'] !== '' ? value['path'] : null;

export interface SoundboardActionsOptions {
  soundboard: Soundboard;
  analytics: Pick<Analytics, 'trackEvent'>;
  bridge: Pick<ElectronBridge, 'openPathDialog'>;
  // The native open dialog's title.
  dialogTitle: string;
  setTimer?: (run: () => void, ms: number) => void;
}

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

export type PublishResult = { ok: true; visibility: Visibility } | { ok: false; code: string };

export function createSoundboardActions(options: SoundboardActionsOptions) {
  const { soundboard, analytics, bridge } = options;
  const setTimer = options.setTimer ?? ((run, ms) => void setTimeout(run, ms));
  const state = () => soundboard.store.getState();

  const removeFile = (path: string | null | undefined) => {
    if (path) void backendRequest('soundboardRemoveFile', { path }).catch(ignore);
  };

  // A pad leaving its slot: unloaded, and a local file pad's file deleted.
  function retire(pad: Pad | null | undefined): void {
    if (!pad) return;
    void unloadSound(pad.id);
    if (isLocalFilePad(pad)) removeFile(pad.path);
  }

  function refreshOwnSoundsLater(): void {
    for (const ms of PENDING_REFRESH_MS) {
      setTimer(() => void fetchOwnSounds().then((list) => state().setOwnSounds(list), ignore), ms);
    }
  }

  function refreshBoardsLater(): void {
    for (const ms of PENDING_REFRESH_MS) setTimer(() => void soundboard.sync.fullSync(), ms);
  }

  // The native dialog, then the copy into the soundboard folder. Null when cancelled. An empty
  // file's copy is deleted before the engine or the account gets it.
  async function importFile(): Promise<ImportedFile | null> {
    const { canceled, filePaths } = await bridge.openPathDialog({
      title: options.dialogTitle,
      // The filter is named by its extensions, the same in every language.
      filters: [{ name: SOUND_EXTENSIONS.join(', '), extensions: [...SOUND_EXTENSIONS] }],
    });
    const chosen = filePaths[0];
    if (canceled || !chosen) return null;
    const reply = await backendRequest('soundboardImportFile', { path: chosen });
    const path = pathOf(reply);
    if (!path) throw new Error('error');
    // Without a size, the engine's reading of the file decides.
    const size: unknown = await backendRequest('soundboardFileSize', { path }).catch(() => null);
    if (isObject(size) && size['bytes'] === 0) {
      removeFile(path);
      throw new Error(EMPTY_FILE);
    }
    const name = isObject(reply) && typeof reply['name'] === 'string' ? reply['name'] : chosen;
    return { path, name: padNameFromFile(name) };
  }

  // Puts an item into a slot; the replaced pad's shortcut stays on the slot. Answers the load's
  // failure code for own and community sounds, if any.
  async function place(
    boardId: string,
    index: number,
    item: Exclude<BoardItem, { kind: 'file' }>,
  ): Promise<string | null> {
    const board = state().boards.find((entry) => entry.id === boardId);
    if (!board) return null;
    const old = board.pads[index] ?? null;
    const pad = padOf(item);
    if (item.kind === 'community') state().rememberCommunitySounds([item.sound]);
    if (old?.hotkey) pad.hotkey = old.hotkey;
    retire(old);
    state().setPad(boardId, index, pad);
    analytics.trackEvent('soundboard_sound_added', { source: item.kind });
    if (item.kind !== 'mine' && item.kind !== 'community') return null;
    const reply = await soundboard.loadPad(pad);
    return reply.ok ? null : (reply.code ?? 'error');
  }

  // Clears a slot (the pad editor's remove).
  function removePad(boardId: string, index: number): void {
    const pad = state().boards.find((board) => board.id === boardId)?.pads[index];
    retire(pad);
    state().setPad(boardId, index, null);
  }

  async function clipPath(): Promise<string> {
    const path = pathOf(await backendRequest('soundboardClipPath'));
    if (!path) throw new Error('error');
    return path;
  }

  async function exportTrimmed(
    source: string,
    trim: { start: number | null; end: number | null },
  ): Promise<{ clip: string; duration: number | null }> {
    const clip = await clipPath();
    const reply: EngineReply = await exportClip(source, clip, trim.start, trim.end);
    if (!reply.ok) {
      removeFile(clip);
      throw new Error(reply.code ?? 'error');
    }
    return { clip, duration: durationOf(reply) ?? null };
  }

  async function applyPicture(sound: OwnSound, picture: string | null | undefined): Promise<OwnSound> {
    if (picture === undefined) return sound;
    if (picture === null) return sound.image ? removeOwnSoundPicture(sound.id) : sound;
    return setOwnSoundPicture(sound.id, picture);
  }

  // Places a freshly uploaded sound on the editor's target slot.
  async function placeUploaded(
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

  async function saveNew(save: EditorSave): Promise<SaveResult> {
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
    const notice = save.target ? await placeUploaded(sound, save.target) : null;
    return notice ? { ok: true, sound, notice } : { ok: true, sound };
  }

  async function saveEdit(save: EditorSave): Promise<SaveResult> {
    const before = save.sound!;
    const source = save.source!;
    let record: OwnSound = before;
    if (save.name !== before.name) record = await renameOwnSound(before.id, save.name);
    const trimChanged = save.trim.start !== source.trim.start || save.trim.end !== source.trim.end;
    let path = before.path;
    let duration = before.duration;
    if (trimChanged) {
      const { clip, duration: clipDuration } = await exportTrimmed(source.path, save.trim);
      try {
        const upload = await replaceOwnSoundFile(before.id, extensionOf(clip), await fileSize(clip));
        await backendRequest('soundboardUploadFile', {
          path: clip,
          url: upload.uploadUrl,
          contentType: upload.contentType,
        });
        record = { ...record, ...(await finishOwnSoundFile(before.id, upload.key, clipDuration)) };
      } catch (error) {
        removeFile(clip);
        throw error;
      }
      path = clip;
      duration = record.duration ?? clipDuration;
    }
    if (save.picture !== undefined) record = { ...record, ...(await applyPicture(record, save.picture)) };
    const sound: LocalOwnSound = { ...before, ...normaliseOwnSound(record), path };
    if (trimChanged && source.isSource) {
      sound.sourceStart = save.trim.start;
      sound.sourceEnd = save.trim.end;
    }
    state().saveOwnSound(sound);
    if (sound.visibility === 'pending') refreshOwnSoundsLater();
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

  async function saveSound(save: EditorSave): Promise<SaveResult> {
    try {
      return await (save.mode === 'add' ? saveNew(save) : saveEdit(save));
    } catch (error) {
      return { ok: false, code: errorCode(error) };
    }
  }

  async function fileSize(path: string): Promise<number> {
    const reply = await backendRequest('soundboardFileSize', { path });
    const bytes = isObject(reply) ? reply['bytes'] : undefined;
    if (typeof bytes !== 'number') throw new Error('file_not_found');
    return bytes;
  }

  async function deleteSound(sound: LocalOwnSound): Promise<{ ok: true } | { ok: false; code: string }> {
    try {
      await restDeleteOwnSound(sound.id);
    } catch (error) {
      return { ok: false, code: errorCode(error) };
    }
    soundboard.preview.stop();
    const pads = state().boards.flatMap((board) =>
      board.pads.filter((pad): pad is Pad => pad?.ownSoundId === sound.id),
    );
    state().forgetOwnSound(sound.id);
    for (const pad of pads) void unloadSound(pad.id);
    removeFile(sound.path);
    if (sound.sourcePath && sound.sourcePath !== sound.path) removeFile(sound.sourcePath);
    return { ok: true };
  }

  async function publishSound(sound: LocalOwnSound): Promise<PublishResult> {
    try {
      const answer = normaliseOwnSound(await restPublishOwnSound(sound.id));
      const visibility = answer.id ? answer.visibility : 'pending';
      state().saveOwnSound({ ...sound, ...(answer.id ? answer : {}), visibility, path: sound.path });
      if (visibility === 'pending') refreshOwnSoundsLater();
      analytics.trackEvent('soundboard_sound_published', { result: visibility });
      return { ok: true, visibility };
    } catch (error) {
      return { ok: false, code: errorCode(error) };
    }
  }

  async function unpublishSound(sound: LocalOwnSound): Promise<{ ok: true } | { ok: false; code: string }> {
    try {
      await restUnpublishOwnSound(sound.id);
      state().saveOwnSound({ ...sound, visibility: 'private', reasonCode: null });
      return { ok: true };
    } catch (error) {
      return { ok: false, code: errorCode(error) };
    }
  }

  function setBoardCommunity(boardId: string, community: Board['community']): void {
    soundboard.store.setState((current) => ({
      boards: current.boards.map((board) => {
        if (board.id !== boardId) return board;
        const next = { ...board };
        if (community) next.community = community;
        else delete next.community;
        return next;
      }),
    }));
  }

  async function publishBoard(board: Board): Promise<PublishResult> {
    try {
      await soundboard.sync.flush();
      const answer = await restPublishBoard(board.id);
      const read = isObject(answer) ? answer : {};
      const visibility = isVisibility(read['visibility']) ? read['visibility'] : 'pending';
      setBoardCommunity(board.id, {
        visibility,
        reasonCode: typeof read['reasonCode'] === 'string' ? read['reasonCode'] : null,
        publicId: typeof read['publicId'] === 'string' ? read['publicId'] : (board.community?.publicId ?? null),
        addCount: board.community?.addCount ?? 0,
      });
      if (visibility === 'pending') {
        refreshOwnSoundsLater();
        refreshBoardsLater();
      }
      analytics.trackEvent('soundboard_board_published', { result: visibility });
      return { ok: true, visibility };
    } catch (error) {
      return { ok: false, code: errorCode(error) };
    }
  }

  async function unpublishBoard(board: Board): Promise<{ ok: true } | { ok: false; code: string }> {
    try {
      await restUnpublishBoard(board.id);
      setBoardCommunity(board.id, { ...(board.community ?? {}), visibility: 'private', reasonCode: null });
      return { ok: true };
    } catch (error) {
      return { ok: false, code: errorCode(error) };
    }
  }

  function deleteBoard(board: Board): void {
    for (const pad of board.pads) retire(pad);
    state().deleteBoard(board.id);
  }

  // A copy of a community board among the user's boards, made by the rules kept boards are read
  // by; answers its id.
  function copyCommunityBoard(community: CommunityBoard, catalog: Readonly<Record<string, CatalogSound>>): string {
    const remembered: OwnSound[] = [];
    const pads = community.pads.map((wire) => {
      if (!wire?.sound || !isRecordId(wire.sound)) return null;
      const soundId = wire.sound;
      const data = community.sounds[soundId];
      const fromCatalog = catalog[soundId];
      let pad: Pad | null = null;
      if (fromCatalog) pad = padFromCatalogSound(fromCatalog);
      else if (data?.library === true)
        pad = padFromCatalogSound({
          name: wire.name,
          ...data,
          id: soundId,
          image: data.image ?? null,
          duration: null,
          path: null,
          remote: true,
        });
      else if (data) {
        const sound = normaliseOwnSound({ name: wire.name, ...data, id: soundId });
        remembered.push(sound);
        pad = padFromCommunitySound(sound);
      }
      if (!pad) return null;
      return { ...pad, name: padName(wire.name), gainDb: wire.gainDb, loop: wire.loop, mic: wire.mic };
    });
    if (remembered.length > 0) state().rememberCommunitySounds(remembered);
    const id = state().createBoard(cutBoardName(community.name), {
      pads,
      ...(isRecordId(community.id) ? { source: community.id } : {}),
    });
    analytics.trackEvent('soundboard_board_added', { board: 'community' });
    return id;
  }

  async function report(
    target: { kind: 'sound'; id: string; name: string } | { kind: 'board'; id: string },
    reason: string,
    note: string,
  ) {
    try {
      if (target.kind === 'board') await reportCommunityBoard(target.id, reason, note);
      else await reportSound(target.id, reason, target.name, note);
      analytics.trackEvent('soundboard_sound_reported', { reason });
      return { ok: true as const };
    } catch (error) {
      return { ok: false as const, code: errorCode(error) };
    }
  }

  return {
    importFile,
    removeFile,
    place,
    removePad,
    saveSound,
    deleteSound,
    publishSound,
    unpublishSound,
    publishBoard,
    unpublishBoard,
    deleteBoard,
    copyCommunityBoard,
    report,
  };
}

export type SoundboardActions = ReturnType<typeof createSoundboardActions>;
