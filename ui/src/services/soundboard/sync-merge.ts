// How the account's boards meet the boards kept here, as functions of the store's data: the boards
// of a reply that keep the rules, which boards the user changed, the boards of an account new to
// this store, and the account's boards merged into those of the same account.
import type { BoardsReply, ServerBoard } from '../api/sound-reader';
import { isLocalFilePad, starterBoard, uniqueIds, STARTER_BOARD_ID, type Board } from './model';
import type { BoardSyncEntry, SoundboardData } from './store';
import { communityOf, hashWireBoard, keepsBoardRules, localBoard, wireBoard, withCommunity } from './wire';

// The boards of a reply that keep the rules; the ids of the others join those that did not read.
export function keptBoards(reply: Pick<BoardsReply, 'boards' | 'unread'>): {
  boards: ServerBoard[];
  unread: string[];
} {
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

// A board to push: changed since its last synchronisation, or holding a local file pad.
export function isDirty(board: Board, position: number, sync: Readonly<Record<string, BoardSyncEntry>>): boolean {
  return (
    sync[board.id]?.hash !== hashWireBoard(wireBoard(board, position)) ||
    board.pads.some((pad) => pad !== null && isLocalFilePad(pad))
  );
}

type Held = Pick<SoundboardData, 'account' | 'boards' | 'activeBoardId' | 'boardSync'>;

// The store's data for another account than the stored one, with its boards (those of the reply
// that read). At a first sign-in, the boards made here that hold a pad stay beside them.
export function adoptedAccount(current: Held, uid: string, serverBoards: ServerBoard[]): Partial<SoundboardData> {
  const firstSignIn = current.account === null;
  if (serverBoards.length === 0) {
    if (firstSignIn) return { account: uid, boardSync: {}, deletedBoards: [] };
    return {
      account: uid,
      boards: [starterBoard()],
      activeBoardId: STARTER_BOARD_ID,
      boardSync: {},
      deletedBoards: [],
      ownSounds: [],
      starterFilled: false,
      starterFilledWith: null,
    };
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
  return {
    account: uid,
    boards,
    boardSync: entriesAsHeld(boards, serverIds, (id) => updatedAt.get(id)),
    deletedBoards: [],
    starterFilled: true,
    starterFilledWith: [],
    activeBoardId: boards.some((board) => board.id === current.activeBoardId) ? current.activeBoardId : boards[0]!.id,
  };
}

// Server boards into the local ones of the same account: local edits not yet pushed win. A board
// the reply holds in a form that does not read (`unread`) stays here as it is.
export function mergedServerBoards(
  current: Held,
  serverBoards: ServerBoard[],
  unread: readonly string[],
): Pick<SoundboardData, 'boards' | 'boardSync' | 'activeBoardId'> {
  let boards = [...current.boards];
  const boardSync = { ...current.boardSync };
  // Synchronised boards without changes of the user's, and the update times of those taken now:
  // they stay unchanged while others come and go around them.
  const unchanged = new Set(
    current.boards.filter((board, position) => !isDirty(board, position, current.boardSync)).map((board) => board.id),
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
  return {
    boards,
    boardSync,
    activeBoardId: boards.some((board) => board.id === current.activeBoardId) ? current.activeBoardId : boards[0]!.id,
  };
}
