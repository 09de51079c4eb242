// The account's boards merged into those kept here: a board the user changed keeps its form, an
// unchanged one takes the account's, and one the account no longer holds goes, unless the account
// holds it in a form that does not read.
import { expect, it } from 'vitest';
import type { ServerBoard } from '../../api/sound-reader';
import type { Board } from '../model';
import { mergedServerBoards } from '../sync-merge';
import { hashWireBoard, wireBoard } from '../wire';
import { board } from './fixture';

const server = (id: string, name: string): ServerBoard => ({
  id,
  name,
  position: null,
  source: null,
  pads: Array<null>(15).fill(null),
  updatedAt: 't2',
  visibility: null,
  reasonCode: null,
  publicId: null,
  addCount: 0,
});
const held = (kept: Board, position: number) => ({ at: 't1', hash: hashWireBoard(wireBoard(kept, position)) });

it('keeps the user changes, takes the account changes and drops what the account deleted', () => {
  const changed = { ...board('b'), name: 'Changed here' };
  const boards = [board('a'), changed, board('c'), board('d')];
  const boardSync = { a: held(boards[0]!, 0), b: held(board('b'), 1), c: held(boards[2]!, 2), d: held(boards[3]!, 3) };
  const merged = mergedServerBoards(
    { account: 'u', boards, activeBoardId: 'c', boardSync },
    [server('a', 'From the account'), server('b', 'Also from the account')],
    ['d'],
  );
  expect(merged.boards.map((entry) => [entry.id, entry.name])).toEqual([
    ['a', 'From the account'],
    ['b', 'Changed here'],
    ['d', 'd'],
  ]);
  expect(merged.boardSync).toEqual({
    a: { at: 't2', hash: hashWireBoard(wireBoard(merged.boards[0]!, 0)) },
    b: boardSync.b,
    d: { at: 't1', hash: hashWireBoard(wireBoard(merged.boards[2]!, 2)) },
  });
  expect(merged.activeBoardId).toBe('a');
});
