// Synchronisation of the boards and own sounds with the signed-in account: a full run when the
// user becomes known (and on focus after a while), debounced pushes after edits, pending board
// deletions, the mature-sounds setting, and uploads of local file pads as own sounds.
import { isObject } from '../../lib/json/read';
import type { StoreApi } from 'zustand/vanilla';
import { backendRequest } from '../../lib/shell/transport';
import {
  createOwnSound,
  deleteBoard,
  fetchBoards,
  fetchOwnSounds,
  finishOwnSound,
  lookupCommunitySounds,
  saveBoard,
  saveSoundboardSettings,
} from '../api/sounds';
import type { BoardsReply, OwnSound, ServerBoard } from '../api/sound-reader';
import { durationOf, exportClip } from './engine';
import type { EngineLoader } from './loader';
import {
  extensionOf,
  isLocalFilePad,
  padsOf,
  starterBoard,
  uniqueIds,
  STARTER_BOARD_ID,
  type Board,
  type LocalOwnSound,
  type Pad,
} from './model';
import type { BoardSyncEntry, SoundboardStore } from './store';
import { communityOf, hashWireBoard, keepsBoardRules, localBoard, wireBoard, withCommunity } from './wire';

export const SYNC_DEBOUNCE_MS = 1500;
export const FOCUS_SYNC_AFTER_MS = 120_000;
export const COMMUNITY_LOOKUP_LIMIT = 100;
export const BOARD_PROTECTED = 'board_protected';

const ignore = () => undefined;

const pathOf = (value: unknown): string | null =>
  isObject(value) && typeof value['path'] === 'string' && value['path'] !== '' ? value['path'] : null;

// The boards of a reply that keep the rules; the ids of the others join those that did not read.
function keptBoards(reply: Pick<BoardsReply, 'boards' | 'unread'>): { boards: ServerBoard[]; unread: string[] } {
  const boards = reply.boards.filter(keepsBoardRules);
  const refused = reply.boards.filter((board) => !keepsBoardRules(board)).map((board) => board.id);
  return { boards, unread: [...reply.unread, ...refused] };
}

// Sync entries for the boards `ids` names as they now stand here: what this machine holds once it
// read a board is what counts as unchanged, so a board is pushed only after the user changed it.
function entriesAsHeld(
  boards: readonly Board[],
  ids: ReadonlySet<string>,
  at: (id: string) => unknown,
): Record<string, BoardSyncEntry> {
  return Object.fromEntries(
    boards.flatMap((board, position) =>
      ids.has(board.id) ? [[board.id, { at: at(board.id), hash: hashWireBoard(wireBoard(board, position)) }]] : [],
    ),
  );
}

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

export interface BoardSyncOptions {
  store: StoreApi<SoundboardStore>;
  loader: Pick<EngineLoader, 'forget' | 'requestPass'>;
  now?: () => number;
  // Where window focus is announced.
  focusTarget?: EventTarget | null;
}

export interface BoardSync {
  // The signed-in user's id (null: signed out). A new user starts a full run.
  setUser(uid: string | null): void;
  // Runs now (or joins the run under way).
  fullSync(): Promise<void>;
  // Pushes pending deletions, dirty boards and the setting at once; answers false when a board
  // or the setting could not be pushed (it stays pending for the next run).
  flush(): Promise<boolean>;
  dispose(): void;
}

export function createBoardSync({
  store,
  loader,
  now = Date.now,
  focusTarget = typeof window === 'undefined' ? null : window,
}: BoardSyncOptions): BoardSync {
  let user: string | null = null;
  let full: Promise<void> | null = null;
  let lastFullAt = -Infinity;
  // The mature-sounds setting as the account has it; undefined until a full run read it.
  let syncedShowMature: boolean | null | undefined;
  let debounce: ReturnType<typeof setTimeout> | undefined;
  let chain: Promise<void> = Promise.resolve();
  let disposed = false;

  // Runs of synchronisation work one after another.
  function serial(task: () => Promise<void>): Promise<void> {
    const run = chain.then(task).catch(ignore);
    chain = run;
    return run;
  }

  const state = () => store.getState();
  // Work that outlives its view writes nothing: the next user's store persists under the same key.
  const live = () => {
    if (disposed) throw new Error('The soundboard synchronisation has ended.');
  };

  function isDirty(
    board: Board,
    position: number,
    sync: Readonly<Record<string, BoardSyncEntry>> = state().boardSync,
  ): boolean {
    return (
      sync[board.id]?.hash !== hashWireBoard(wireBoard(board, position)) ||
      board.pads.some((pad) => pad !== null && isLocalFilePad(pad))
    );
  }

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
      .boards.filter((board, position) => isDirty(board, position))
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

  async function pushSetting(): Promise<void> {
    const { showMature } = state();
    if (showMature === null || syncedShowMature === undefined || showMature === syncedShowMature) return;
    await saveSoundboardSettings({ showMature });
    syncedShowMature = showMature;
  }

  // The boards of another account than the stored one (those of the reply that read).
  function adoptAccount(uid: string, serverBoards: ServerBoard[]): void {
    const current = state();
    const firstSignIn = current.account === null;
    if (serverBoards.length === 0) {
      if (firstSignIn) store.setState({ account: uid, boardSync: {}, deletedBoards: [] });
      else {
        store.setState({
          account: uid,
          boards: [starterBoard()],
          activeBoardId: STARTER_BOARD_ID,
          boardSync: {},
          deletedBoards: [],
          ownSounds: [],
          starterFilled: false,
          starterFilledWith: null,
        });
      }
      return;
    }
    const serverIds = new Set(serverBoards.map((board) => board.id));
    const updatedAt = new Map(serverBoards.map((board) => [board.id, board.updatedAt ?? null]));
    const boards = uniqueIds([
      ...serverBoards.map((board) =>
        localBoard(
          board,
          current.boards.find((local) => local.id === board.id),
        ),
      ),
      ...(firstSignIn
        ? current.boards.filter((board) => !serverIds.has(board.id) && board.pads.some((pad) => pad !== null))
        : []),
    ]);
    store.setState({
      account: uid,
      boards,
      boardSync: entriesAsHeld(boards, serverIds, (id) => updatedAt.get(id)),
      deletedBoards: [],
      starterFilled: true,
      starterFilledWith: [],
      activeBoardId: boards.some((board) => board.id === current.activeBoardId) ? current.activeBoardId : boards[0]!.id,
    });
  }

  // Server boards into the local ones of the same account: local edits not yet pushed win. A board
  // the reply holds in a form that does not read (`unread`) stays here as it is.
  function mergeServerBoards(serverBoards: ServerBoard[], unread: readonly string[]): void {
    const current = state();
    let boards = [...current.boards];
    const boardSync = { ...current.boardSync };
    // Synchronised boards without changes of the user's, and the update times of those taken now:
    // they stay unchanged while others come and go around them.
    const unchanged = new Set(
      current.boards.filter((board, position) => !isDirty(board, position)).map((board) => board.id),
    );
    const taken = new Map<string, unknown>();
    for (const server of serverBoards) {
      const at = boards.findIndex((board) => board.id === server.id);
      const local = boards[at];
      if (local && !unchanged.has(local.id)) continue;
      if (boardSync[server.id]?.at === (server.updatedAt ?? null)) continue;
      const converted = localBoard(server, local);
      if (local) boards[at] = converted;
      else boards.push(converted);
      taken.set(server.id, server.updatedAt ?? null);
    }
    const onServer = new Map(serverBoards.map((board) => [board.id, board]));
    const unreadable = new Set(unread);
    boards = uniqueIds(
      boards.map((board) =>
        onServer.has(board.id) ? withCommunity(board, communityOf(onServer.get(board.id)!)) : board,
      ),
    );
    for (const board of [...boards]) {
      if (boards.length <= 1) break;
      const gone = !onServer.has(board.id) && !unreadable.has(board.id);
      if (gone && unchanged.has(board.id)) {
        boards.splice(boards.indexOf(board), 1);
        delete boardSync[board.id];
        unchanged.delete(board.id);
      }
    }
    for (const id of taken.keys()) unchanged.add(id);
    const at = (id: string) => (taken.has(id) ? taken.get(id) : boardSync[id]!.at);
    Object.assign(boardSync, entriesAsHeld(boards, unchanged, at));
    store.setState({
      boards,
      boardSync,
      activeBoardId: boards.some((board) => board.id === current.activeBoardId) ? current.activeBoardId : boards[0]!.id,
    });
  }

  async function syncSetting(remote: boolean | null): Promise<void> {
    const local = state().showMature;
    if (remote === null && local !== null) {
      await saveSoundboardSettings({ showMature: local });
      syncedShowMature = local;
      return;
    }
    syncedShowMature = remote;
    store.setState({ showMature: remote });
  }

  async function syncOwnSounds(): Promise<void> {
    const list = await fetchOwnSounds();
    live();
    const old = new Map(state().ownSounds.map((sound) => [sound.id, sound]));
    const changed = list.flatMap((sound) => {
      const previous = old.get(sound.id);
      return previous && previous.bytes !== sound.bytes ? [previous] : [];
    });
    state().setOwnSounds(list);
    for (const previous of changed) {
      store.setState((current) => ({
        ownSounds: current.ownSounds.map((sound) => {
          if (sound.id !== previous.id) return sound;
          const { sourcePath: _path, sourceStart: _start, sourceEnd: _end, ...rest } = sound;
          return rest;
        }),
      }));
      const users = padsOf(state().boards).filter((pad) => pad.ownSoundId === previous.id);
      for (const pad of users) state().updatePadById(pad.id, { path: '' });
      for (const path of [previous.path, previous.sourcePath]) {
        if (path) void backendRequest('soundboardRemoveFile', { path }).catch(ignore);
      }
      loader.forget(users.map((pad) => pad.id));
    }
    if (changed.length > 0) void loader.requestPass();

    const known = new Set(list.map((sound) => sound.id));
    const community = [
      ...new Set(
        padsOf(state().boards).flatMap((pad) => (pad.ownSoundId && !known.has(pad.ownSoundId) ? [pad.ownSoundId] : [])),
      ),
    ];
    const found = await lookupCommunitySounds(community.slice(0, COMMUNITY_LOOKUP_LIMIT));
    live();
    if (found.length > 0) state().rememberCommunitySounds(found);
  }

  async function fullRun(uid: string): Promise<void> {
    lastFullAt = now();
    const reply = await fetchBoards();
    if (user !== uid || disposed) return;
    const { boards, unread } = keptBoards(reply);
    if (state().account !== uid) adoptAccount(uid, boards);
    else {
      await pushDeletions();
      live();
      mergeServerBoards(boards, unread);
    }
    await syncSetting(reply.showMature);
    await pushDirtyBoards();
    await syncOwnSounds();
  }

  function fullSync(): Promise<void> {
    const uid = user;
    if (!uid || disposed) return Promise.resolve();
    return (full ??= serial(() => fullRun(uid)).finally(() => {
      full = null;
    }));
  }

  async function pushSteps(): Promise<void> {
    await pushDeletions();
    await pushDirtyBoards();
    await pushSetting();
  }
  const pushChanges = () => serial(pushSteps);

  function arm(): void {
    clearTimeout(debounce);
    debounce = setTimeout(() => {
      if (user && !disposed) void pushChanges();
    }, SYNC_DEBOUNCE_MS);
  }

  const unsubscribe = store.subscribe((next, previous) => {
    if (!user) return;
    const showMatureChanged = next.showMature !== previous.showMature && next.showMature !== syncedShowMature;
    if (next.boards !== previous.boards || next.deletedBoards !== previous.deletedBoards || showMatureChanged) arm();
  });

  const onFocus = () => {
    if (user && now() - lastFullAt > FOCUS_SYNC_AFTER_MS) void fullSync();
  };
  focusTarget?.addEventListener('focus', onFocus);

  return {
    setUser(uid) {
      if (uid === user) return;
      user = uid;
      syncedShowMature = undefined;
      clearTimeout(debounce);
      if (uid) void fullSync();
    },
    fullSync,
    async flush() {
      clearTimeout(debounce);
      if (!user) return true;
      let pushed = false;
      await serial(async () => {
        await pushSteps();
        pushed = true;
      });
      return pushed;
    },
    dispose() {
      disposed = true;
      clearTimeout(debounce);
      unsubscribe();
      focusTarget?.removeEventListener('focus', onFocus);
    },
  };
}
