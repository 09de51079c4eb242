// What synchronisation sends to the account: the boards the user changed (their local file pads
// uploaded as own sounds first) and the pending board deletions.
import type { StoreApi } from 'zustand/vanilla';
import { isObject } from '../../lib/json/read';
import { backendRequest } from '../../lib/shell/transport';
import type { OwnSound } from '../api/sound-reader';
import { createOwnSound, deleteBoard, finishOwnSound, saveBoard } from '../api/sounds';
import { durationOf, exportClip } from './engine';
import { extensionOf, isLocalFilePad, type LocalOwnSound, type Pad } from './model';
import type { BoardSyncEntry, SoundboardStore } from './store';
import { isDirty } from './sync-merge';
import { hashWireBoard, wireBoard } from './wire';

export const BOARD_PROTECTED = 'board_protected';

const ignore = () => undefined;

const pathOf = (value: unknown): string | null =>
  isObject(value) && typeof value['path'] === 'string' && value['path'] !== '' ? value['path'] : null;

// Uploads a soundboard file as an own sound: the account makes room for it, the backend uploads
// it, and the finished sound comes back.
export async function uploadOwnSound(path: string, name: string, duration?: number | null): Promise<OwnSound> {
  const size = await backendRequest('soundboardFileSize', { path });
  const bytes = isObject(size) ? size['bytes'] : undefined;
  if (typeof bytes !== 'number') throw new Error('file_not_found');
  const created = await createOwnSound(name, extensionOf(path), bytes);
  await backendRequest('soundboardUploadFile', { path, url: created.uploadUrl, contentType: created.contentType });
  return finishOwnSound(created.id, duration);
}

export interface BoardPush {
  pushDirtyBoards(): Promise<void>;
  pushDeletions(): Promise<void>;
}

// `live` throws once the synchronisation has ended, so work that outlives it writes nothing.
export function createBoardPush(store: StoreApi<SoundboardStore>, live: () => void): BoardPush {
  const state = () => store.getState();

  // A local file pad as an own sound: the whole file exported as a clip and uploaded. Answers
  // the sound, or nothing (the pad stays as it is).
  async function uploadLocalPad(pad: Pad): Promise<LocalOwnSound | null> {
    const clip = pathOf(await backendRequest('soundboardClipPath').catch(() => null));
    if (!clip) return null;
    const exported = await exportClip(pad.path, clip);
    if (!exported.ok) return null;
    try {
      const record = await uploadOwnSound(clip, pad.name, durationOf(exported));
      live();
      const sound: LocalOwnSound = { ...record, path: clip, sourcePath: pad.path, sourceStart: null, sourceEnd: null };
      state().saveOwnSound(sound);
      return sound;
    } catch {
      void backendRequest('soundboardRemoveFile', { path: clip }).catch(ignore);
      return null;
    }
  }

  async function pushBoard(boardId: string): Promise<void> {
    for (const pad of state().boards.find((board) => board.id === boardId)?.pads ?? []) {
      if (!pad || !isLocalFilePad(pad)) continue;
      const sound = await uploadLocalPad(pad);
      live();
      if (sound) state().updatePadById(pad.id, { ownSoundId: sound.id, path: sound.path });
    }
    const position = state().boards.findIndex((board) => board.id === boardId);
    if (position < 0) return;
    const wire = wireBoard(state().boards[position]!, position);
    const at = await saveBoard({ ...wire });
    live();
    const entry: BoardSyncEntry = { at, hash: hashWireBoard(wire) };
    store.setState((current) =>
      current.boards.some((board) => board.id === boardId)
        ? { boardSync: { ...current.boardSync, [boardId]: entry } }
        : {
            deletedBoards: current.deletedBoards.includes(boardId)
              ? current.deletedBoards
              : [...current.deletedBoards, boardId],
          },
    );
  }

  async function pushDirtyBoards(): Promise<void> {
    const dirty = state()
      .boards.filter((board, position) => isDirty(board, position, state().boardSync))
      .map((board) => board.id);
    for (const id of dirty) await pushBoard(id);
  }

  async function pushDeletions(): Promise<void> {
    for (const id of [...state().deletedBoards]) {
      let forget = false;
      try {
        await deleteBoard(id);
        live();
        forget = true;
      } catch (error) {
        live();
        if (!(error instanceof Error && error.message === BOARD_PROTECTED)) continue;
        store.setState((current) => {
          const { [id]: _entry, ...boardSync } = current.boardSync;
          return { boardSync };
        });
        forget = true;
      }
      if (forget)
        store.setState((current) => ({ deletedBoards: current.deletedBoards.filter((entry) => entry !== id) }));
    }
  }

  return { pushDirtyBoards, pushDeletions };
}
