// The soundboard store: boards, own and remembered community sounds, volumes, the stop hotkey and
// what synchronisation keeps, persisted as `quavora-soundboard` ({state, version: 0}) through the
// store mirror.
import { isObject } from '../../lib/json/read';
import { createStore, type StoreApi } from 'zustand';
import { persist, type PersistStorage } from 'zustand/middleware';
import { mirrorStorage } from '../../lib/bridge/persisted-store';
import type { ElectronBridge } from '../../lib/bridge/types';
import { reportedByStoreWriter } from '../../lib/dropped-failures';
import { readUnique } from '../../lib/json/read';
import { readOwnSound, type OwnSound } from '../api/sound-reader';
import {
  emptySlots,
  newBoardId,
  newPadId,
  normaliseSlots,
  PAD_COUNT,
  padName,
  readBoard,
  STARTER_BOARD_ID,
  starterBoard,
  uniqueIds,
  type Board,
  type LocalOwnSound,
  type Pad,
  type Slot,
} from './model';

export const SOUNDBOARD_STORE_KEY = 'quavora-soundboard';
// Where kept boards that do not read are set aside, as the JSON text of a list of them (empty once
// the user deleted them).
export const SET_ASIDE_STORE_KEY = 'quavora-soundboard-set-aside';
export const DEFAULT_VOLUME = 0.596;

export interface BoardSyncEntry {
  // The server's update time of the board.
  at: unknown;
  hash: string;
}

export interface SoundboardData {
  boards: Board[];
  activeBoardId: string;
  micVolume: number;
  monitorVolume: number;
  stopHotkey: string | null;
  starterFilled: boolean;
  starterFilledWith: string[] | null;
  // The user id the boards belong to.
  account: string | null;
  boardSync: Record<string, BoardSyncEntry>;
  deletedBoards: string[];
  ownSounds: LocalOwnSound[];
  communitySounds: Record<string, OwnSound>;
  dockHintSeen: boolean;
  showMature: boolean | null;
  // How many kept boards did not read and were set aside, until the notice is dismissed (after a
  // restore: how many still do not read).
  boardsSetAside: number;
}

export interface SetAsideRestore {
  // Boards put back among the user's.
  restored: number;
  // Boards still set aside: they still do not read, or the state with the restored ones could not
  // be written (then the set-aside copy stays as it was).
  left: number;
  // Of those, the boards that still do not read.
  unread: number;
}

export interface Volumes {
  micVolume: number;
  monitorVolume: number;
}

export interface SoundboardActions {
  setOwnSounds(list: readonly OwnSound[]): void;
  saveOwnSound(sound: LocalOwnSound): void;
  rememberCommunitySounds(list: readonly OwnSound[]): void;
  forgetOwnSound(id: string): void;
  setPad(boardId: string, index: number, pad: Pad | null): void;
  updatePad(boardId: string, index: number, changes: Partial<Pad>): void;
  updatePadById(padId: string, changes: Partial<Pad>): void;
  movePad(boardId: string, from: number, to: number): void;
  // Answers the new board's id.
  createBoard(name: string | null, template?: Pick<Board, 'pads' | 'source'>): string;
  renameBoard(id: string, name: string | null): void;
  deleteBoard(id: string): void;
  setActiveBoard(id: string): void;
  setVolumes(volumes: Partial<Volumes>): void;
  setStopHotkey(accelerator: string | null): void;
  setDockHintSeen(): void;
  setShowMature(show: boolean): void;
  dismissSetAside(): void;
  // Puts back the set-aside boards that read now (one whose id is taken gets an id of its own);
  // they leave the set-aside copy once the state holding them is written.
  restoreSetAside(): Promise<SetAsideRestore>;
  // Deletes the set-aside copy; false when it could not be written.
  deleteSetAside(): Promise<boolean>;
  fillStarter(pads: readonly Pad[], ids: readonly string[]): void;
  refreshStarter(ids: readonly string[], pads: readonly Pad[], newIds: readonly string[]): void;
}

export type SoundboardStore = SoundboardData & SoundboardActions;

export const defaultSoundboardData = (): SoundboardData => ({
  boards: [starterBoard()],
  activeBoardId: STARTER_BOARD_ID,
  micVolume: DEFAULT_VOLUME,
  monitorVolume: DEFAULT_VOLUME,
  stopHotkey: null,
  starterFilled: false,
  starterFilledWith: null,
  account: null,
  boardSync: {},
  deletedBoards: [],
  ownSounds: [],
  communitySounds: {},
  dockHintSeen: false,
  showMature: null,
  boardsSetAside: 0,
});

const texts = (value: unknown): string[] | null =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : null;

function readLocalOwnSound(value: unknown): LocalOwnSound | null {
  const read = readOwnSound(value);
  if (!read || !isObject(value)) return null;
  const sound: LocalOwnSound = { ...read, path: typeof value['path'] === 'string' ? value['path'] : '' };
  if (typeof value['sourcePath'] === 'string') sound.sourcePath = value['sourcePath'];
  for (const key of ['sourceStart', 'sourceEnd'] as const) {
    const bound = value[key];
    if (typeof bound === 'number' || bound === null) sound[key] = bound;
  }
  return sound;
}

// A stored value in today's shape: an old single list of pads becomes the starter board, every
// board has 15 slots, ids are unique, the active board exists, own sounds carry their community
// fields. `setAside`: the kept boards that do not read (or repeat an id), as they were.
export function normaliseStored(stored: unknown): Partial<SoundboardData> & { setAside: unknown[] } {
  const setAside: unknown[] = [];
  if (!isObject(stored)) return { setAside };
  const out: Partial<SoundboardData> = {};
  let boards: Board[] | undefined;
  if (Array.isArray(stored['boards'])) {
    boards = [];
    for (const value of stored['boards']) {
      const board = readBoard(value);
      if (board && !boards.some((entry) => entry.id === board.id)) boards.push(board);
      else setAside.push(value);
    }
  } else if (Array.isArray(stored['pads']))
    boards = [{ id: STARTER_BOARD_ID, name: null, pads: normaliseSlots(stored['pads']) }];
  if (boards && boards.length > 0) out.boards = uniqueIds(boards);
  const active = stored['activeBoardId'];
  const names = (out.boards ?? defaultSoundboardData().boards).map((board) => board.id);
  out.activeBoardId = typeof active === 'string' && names.includes(active) ? active : names[0]!;
  for (const key of ['micVolume', 'monitorVolume'] as const) {
    const volume = stored[key];
    if (typeof volume === 'number' && Number.isFinite(volume)) out[key] = volume;
  }
  if (typeof stored['stopHotkey'] === 'string' && stored['stopHotkey'] !== '') out.stopHotkey = stored['stopHotkey'];
  if (typeof stored['starterFilled'] === 'boolean') out.starterFilled = stored['starterFilled'];
  out.starterFilledWith = texts(stored['starterFilledWith']);
  if (typeof stored['account'] === 'string') out.account = stored['account'];
  if (isObject(stored['boardSync'])) {
    // A board set aside is not synchronised: the account's copy of it comes back with the next run.
    const kept = new Set((out.boards ?? []).map((board) => board.id));
    out.boardSync = Object.fromEntries(
      Object.entries(stored['boardSync']).filter(
        (entry): entry is [string, BoardSyncEntry] =>
          isObject(entry[1]) && typeof entry[1]['hash'] === 'string' && (setAside.length === 0 || kept.has(entry[0])),
      ),
    );
  }
  const deleted = texts(stored['deletedBoards']);
  if (deleted) out.deletedBoards = deleted;
  if (Array.isArray(stored['ownSounds'])) out.ownSounds = readUnique(stored['ownSounds'], readLocalOwnSound);
  out.communitySounds = isObject(stored['communitySounds'])
    ? Object.fromEntries(
        readUnique(Object.values(stored['communitySounds']), readOwnSound).map((sound) => [sound.id, sound]),
      )
    : {};
  if (typeof stored['dockHintSeen'] === 'boolean') out.dockHintSeen = stored['dockHintSeen'];
  if (typeof stored['showMature'] === 'boolean') out.showMature = stored['showMature'];
  const notice = stored['boardsSetAside'];
  if (typeof notice === 'number' && Number.isInteger(notice) && notice > 0) out.boardsSetAside = notice;
  return { ...out, setAside };
}

const inRange = (index: number) => Number.isInteger(index) && index >= 0 && index < PAD_COUNT;

function mapBoard(boards: Board[], id: string, change: (board: Board) => Board): Board[] {
  return boards.map((board) => (board.id === id ? change(board) : board));
}

function withSlot(board: Board, index: number, slot: Slot): Board {
  const pads = [...board.pads];
  pads[index] = slot;
  return { ...board, pads };
}

const starterIndex = (boards: readonly Board[]) =>
  Math.max(
    0,
    boards.findIndex((board) => board.id === STARTER_BOARD_ID),
  );

const PERSISTED: readonly (keyof SoundboardData)[] = Object.keys(defaultSoundboardData()) as (keyof SoundboardData)[];

function persistedData(state: SoundboardStore): SoundboardData {
  return Object.fromEntries(PERSISTED.map((key) => [key, state[key]])) as unknown as SoundboardData;
}

type Mirror = Pick<ElectronBridge, 'loadStoreSync' | 'saveStore'>;

// The boards set aside so far.
function readSetAside(bridge: Mirror): unknown[] {
  try {
    const value: unknown = JSON.parse(bridge.loadStoreSync(SET_ASIDE_STORE_KEY) || '[]');
    return Array.isArray(value) ? value : [];
  } catch {
    // An unreadable list of set-aside boards is started again.
    return [];
  }
}

// Adds boards to those set aside before (each kept once, by its text); answers how many were new
// once the list is written, and rejects when it could not be.
async function keepSetAside(bridge: Mirror, boards: readonly unknown[]): Promise<number> {
  const kept = readSetAside(bridge);
  const texts = new Set(kept.map((board) => JSON.stringify(board)));
  const added = boards.filter((board) => {
    const text = JSON.stringify(board);
    return !texts.has(text) && Boolean(texts.add(text));
  });
  if (added.length > 0) await bridge.saveStore(SET_ASIDE_STORE_KEY, JSON.stringify([...kept, ...added]));
  return added.length;
}

export function createSoundboardStore(bridge: Mirror): StoreApi<SoundboardStore> {
  let setAside: unknown[] = [];
  // Kept boards that do not read, written with the state as they were until their set-aside copy
  // is confirmed: a set-aside write that fails, or never ends, loses none of them.
  let held: unknown[] = [];
  // Whether the last write of the state reached the store.
  let lastWrite = Promise.resolve(true);
  const mirror = mirrorStorage<SoundboardData>(bridge);
  const storage: PersistStorage<SoundboardData, void> = {
    getItem: (name) => mirror.getItem(name),
    removeItem: (name) => mirror.removeItem(name),
    setItem: (name, value) => {
      const state = held.length > 0 ? { ...value.state, boards: [...value.state.boards, ...held] } : value.state;
      // A failure is reported by the store's writer.
      lastWrite = bridge.saveStore(name, JSON.stringify({ ...value, state })).then(
        () => true,
        () => false,
      );
    },
  };
  const store = createStore<SoundboardStore>()(
    persist(
      (set, get) => ({
        ...defaultSoundboardData(),

        setOwnSounds: (list) =>
          set((state) => {
            const old = new Map(state.ownSounds.map((sound) => [sound.id, sound]));
            const ownSounds = list.map((sound): LocalOwnSound => {
              const previous = old.get(sound.id);
              const kept: LocalOwnSound = {
                ...sound,
                path: previous && previous.bytes === sound.bytes ? previous.path : '',
              };
              if (previous?.sourcePath !== undefined) kept.sourcePath = previous.sourcePath;
              if (previous?.sourceStart !== undefined) kept.sourceStart = previous.sourceStart;
              if (previous?.sourceEnd !== undefined) kept.sourceEnd = previous.sourceEnd;
              return kept;
            });
            return { ownSounds };
          }),
        saveOwnSound: (sound) =>
          set((state) => {
            const previous = state.ownSounds.find((entry) => entry.id === sound.id);
            const saved = { ...sound, path: sound.path || previous?.path || '' };
            return previous
              ? { ownSounds: state.ownSounds.map((entry) => (entry.id === sound.id ? saved : entry)) }
              : { ownSounds: [...state.ownSounds, saved] };
          }),
        rememberCommunitySounds: (list) =>
          set((state) => ({
            communitySounds: {
              ...state.communitySounds,
              ...Object.fromEntries(list.map((sound) => [sound.id, sound])),
            },
          })),
        forgetOwnSound: (id) =>
          set((state) => ({
            ownSounds: state.ownSounds.filter((sound) => sound.id !== id),
            boards: state.boards.map((board) =>
              board.pads.some((pad) => pad?.ownSoundId === id)
                ? { ...board, pads: board.pads.map((pad) => (pad?.ownSoundId === id ? null : pad)) }
                : board,
            ),
          })),
        setPad: (boardId, index, pad) => {
          if (inRange(index))
            set((state) => ({ boards: mapBoard(state.boards, boardId, (board) => withSlot(board, index, pad)) }));
        },
        updatePad: (boardId, index, changes) =>
          set((state) => ({
            boards: mapBoard(state.boards, boardId, (board) => {
              const pad = board.pads[index];
              return pad ? withSlot(board, index, { ...pad, ...changes }) : board;
            }),
          })),
        updatePadById: (padId, changes) =>
          set((state) => ({
            boards: state.boards.map((board) =>
              board.pads.some((pad) => pad?.id === padId)
                ? { ...board, pads: board.pads.map((pad) => (pad?.id === padId ? { ...pad, ...changes } : pad)) }
                : board,
            ),
          })),
        movePad: (boardId, from, to) => {
          if (!inRange(from) || !inRange(to) || from === to) return;
          set((state) => ({
            boards: mapBoard(state.boards, boardId, (board) => {
              if (!board.pads[from]) return board;
              const pads = [...board.pads];
              [pads[from], pads[to]] = [pads[to] ?? null, pads[from] ?? null];
              return { ...board, pads };
            }),
          }));
        },
        createBoard: (name, template) => {
          const id = newBoardId();
          // Copied pads get ids of their own, so the copy is loaded, played and bound apart.
          const pads = template
            ? normaliseSlots(template.pads).map((pad) => (pad ? copyPad(pad) : null))
            : emptySlots();
          const board: Board = { id, name, pads };
          if (template?.source) board.source = template.source;
          set((state) => ({ boards: [...state.boards, board] }));
          return id;
        },
        renameBoard: (id, name) =>
          set((state) => ({ boards: mapBoard(state.boards, id, (board) => ({ ...board, name })) })),
        deleteBoard: (id) => {
          const state = get();
          if (state.boards.length <= 1 || !state.boards.some((board) => board.id === id)) return;
          const boards = state.boards.filter((board) => board.id !== id);
          const { [id]: synced, ...boardSync } = state.boardSync;
          set({
            boards,
            boardSync,
            activeBoardId: state.activeBoardId === id ? boards[0]!.id : state.activeBoardId,
            deletedBoards:
              synced && !state.deletedBoards.includes(id) ? [...state.deletedBoards, id] : state.deletedBoards,
          });
        },
        setActiveBoard: (id) => {
          if (get().boards.some((board) => board.id === id)) set({ activeBoardId: id });
        },
        setVolumes: (volumes) => set(volumes),
        setStopHotkey: (accelerator) => set({ stopHotkey: accelerator || null }),
        setDockHintSeen: () => set({ dockHintSeen: true }),
        setShowMature: (show) => set({ showMature: show }),
        dismissSetAside: () => set({ boardsSetAside: 0 }),
        restoreSetAside: async () => {
          const kept = readSetAside(bridge);
          const present = new Map(get().boards.map((board) => [board.id, JSON.stringify(board)]));
          const restored: Board[] = [];
          const left: unknown[] = [];
          for (const value of kept) {
            const board = readBoard(value);
            if (!board) {
              left.push(value);
              continue;
            }
            // Put back before, when the copy could not be written without it.
            if (present.get(board.id) === JSON.stringify(board)) continue;
            const id = present.has(board.id) ? newBoardId() : board.id;
            present.set(id, '');
            restored.push({ ...board, id });
          }
          if (restored.length > 0) {
            set((state) => ({ boards: uniqueIds([...state.boards, ...restored]) }));
            if (!(await lastWrite)) return { restored: restored.length, left: kept.length, unread: left.length };
          }
          if (left.length < kept.length)
            // Should it fail, the restored boards stay in the copy too; restoring again skips them.
            await bridge
              .saveStore(SET_ASIDE_STORE_KEY, left.length > 0 ? JSON.stringify(left) : '')
              .catch(reportedByStoreWriter);
          set({ boardsSetAside: left.length });
          return { restored: restored.length, left: left.length, unread: left.length };
        },
        deleteSetAside: async () => {
          try {
            await bridge.saveStore(SET_ASIDE_STORE_KEY, '');
          } catch {
            return false;
          }
          set({ boardsSetAside: 0 });
          return true;
        },
        fillStarter: (pads, ids) =>
          set((state) => {
            const at = starterIndex(state.boards);
            const board = state.boards[at];
            if (!board) return { starterFilled: true, starterFilledWith: [...ids] };
            const present = new Set(board.pads.flatMap((pad) => (pad?.catalogId ? [pad.catalogId] : [])));
            const queue = pads.filter((pad) => !pad.catalogId || !present.has(pad.catalogId));
            const filled = board.pads.map((slot) => slot ?? queue.shift() ?? null);
            const boards = state.boards.map((entry, index) => (index === at ? { ...board, pads: filled } : entry));
            return { boards, starterFilled: true, starterFilledWith: [...ids] };
          }),
        refreshStarter: (ids, pads, newIds) =>
          set((state) => {
            const at = starterIndex(state.boards);
            const board = state.boards[at];
            const untouched = board?.pads.every(
              (pad) => !pad || (pad.catalogId !== undefined && ids.includes(pad.catalogId)),
            );
            if (!board || !untouched) return { starterFilledWith: [...newIds] };
            const refreshed = board.pads.map((old, index) => {
              const pad = pads[index];
              if (!pad) return null;
              return old?.hotkey ? { ...pad, hotkey: old.hotkey } : pad;
            });
            const boards = state.boards.map((entry, index) => (index === at ? { ...board, pads: refreshed } : entry));
            return { boards, starterFilledWith: [...newIds] };
          }),
      }),
      {
        name: SOUNDBOARD_STORE_KEY,
        version: 0,
        storage,
        partialize: persistedData,
        merge: (stored, current) => {
          const { setAside: unread, ...read } = normaliseStored(stored);
          setAside = unread;
          return { ...current, ...read };
        },
      },
    ),
  );
  // Kept boards that do not read are set aside first; once that is written, the state is written
  // without them, so the next start finds nothing to set aside again. Should the set-aside write
  // fail, they stay in the state's writes and the next start tries again.
  if (setAside.length > 0) {
    held = setAside;
    void keepSetAside(bridge, setAside).then((added) => {
      held = [];
      store.setState((state) => ({ boardsSetAside: state.boardsSetAside + added }));
    }, reportedByStoreWriter);
  }
  return store;
}

function copyPad(pad: Pad): Pad {
  const { hotkey: _hotkey, ...rest } = pad;
  return { ...rest, id: newPadId(), name: padName(pad.name) };
}

let pageStore: StoreApi<SoundboardStore> | undefined;

// The page's soundboard store, kept through `window.electron`'s store mirror.
export function pageSoundboardStore(): StoreApi<SoundboardStore> {
  const bridge = window.electron;
  if (!bridge) throw new Error('The page bridge is not installed yet.');
  return (pageStore ??= createSoundboardStore(bridge));
}

export const activeBoard = (state: Pick<SoundboardData, 'boards' | 'activeBoardId'>): Board =>
  state.boards.find((board) => board.id === state.activeBoardId) ?? state.boards[0]!;
