// Synchronisation of the boards and own sounds with the signed-in account: a full run when the
// user becomes known (and on focus after a while), debounced pushes after edits, pending board
// deletions, the mature-sounds setting, and uploads of local file pads as own sounds.
//
// The runs and their timing are here; the merge of the account's boards is in `sync-merge.ts`,
// what is pushed in `sync-push.ts`, the own sounds' step in `sync-own-sounds.ts` and the setting
// in `sync-setting.ts`.
import type { StoreApi } from 'zustand/vanilla';
import { fetchBoards } from '../api/sounds';
import type { EngineLoader } from './loader';
import type { SoundboardStore } from './store';
import { adoptedAccount, keptBoards, mergedServerBoards } from './sync-merge';
import { syncOwnSounds } from './sync-own-sounds';
import { createBoardPush } from './sync-push';
import { createMatureSetting } from './sync-setting';

export { COMMUNITY_LOOKUP_LIMIT } from './sync-own-sounds';
export { BOARD_PROTECTED, uploadOwnSound } from './sync-push';

export const SYNC_DEBOUNCE_MS = 1500;
export const FOCUS_SYNC_AFTER_MS = 120_000;

const ignore = () => undefined;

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
  const { pushDirtyBoards, pushDeletions } = createBoardPush(store, live);
  const setting = createMatureSetting(store);

  async function fullRun(uid: string): Promise<void> {
    lastFullAt = now();
    const reply = await fetchBoards();
    if (user !== uid || disposed) return;
    const { boards, unread } = keptBoards(reply);
    if (state().account !== uid) store.setState(adoptedAccount(state(), uid, boards));
    else {
      await pushDeletions();
      live();
      store.setState(mergedServerBoards(state(), boards, unread));
    }
    await setting.take(reply.showMature);
    await pushDirtyBoards();
    await syncOwnSounds(store, loader, live);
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
    await setting.push();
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
    const showMatureChanged = next.showMature !== previous.showMature && setting.differs(next.showMature);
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
      setting.reset();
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
