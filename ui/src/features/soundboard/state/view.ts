// What the screen shows: a tab and, on the boards tab, one board ("mine:<id>" for one of the
// user's, "community:<id>" for a community board). The last view and the boards list's scroll
// position are kept for the page's lifetime; the route's query can name a view to open.
export const TABS = ['boards', 'library', 'mine'] as const;
export type Tab = (typeof TABS)[number];

export interface View {
  tab: Tab;
  board: string | null;
}

export type OpenBoard = { kind: 'mine' | 'community'; id: string };

export const MINE = 'mine:';
export const COMMUNITY = 'community:';

export const listView = (tab: Tab): View => ({ tab, board: null });
export const mineView = (boardId: string): View => ({ tab: 'boards', board: MINE + boardId });
export const communityView = (boardId: string): View => ({ tab: 'boards', board: COMMUNITY + boardId });

export function openBoardOf(view: View): OpenBoard | null {
  if (!view.board) return null;
  if (view.board.startsWith(MINE) && view.board.length > MINE.length)
    return { kind: 'mine', id: view.board.slice(MINE.length) };
  if (view.board.startsWith(COMMUNITY) && view.board.length > COMMUNITY.length)
    return { kind: 'community', id: view.board.slice(COMMUNITY.length) };
  return null;
}

// The view a route's query names (`tab`, `board`), or null.
export function viewFromQuery(params: URLSearchParams): View | null {
  const tab = params.get('tab');
  if (!(TABS as readonly (string | null)[]).includes(tab)) return null;
  const view: View = { tab: tab as Tab, board: null };
  const board = params.get('board');
  if (board && view.tab === 'boards' && openBoardOf({ tab: 'boards', board })) view.board = board;
  return view;
}

// The query that opens one of the user's boards (the dock's "Open board").
export const boardQuery = (boardId: string) => new URLSearchParams({ tab: 'boards', board: MINE + boardId });

export interface ViewMemory {
  view: View;
  boardsScroll: number;
}

export const createViewMemory = (): ViewMemory => ({ view: listView('boards'), boardsScroll: 0 });

export const pageViewMemory: ViewMemory = createViewMemory();
