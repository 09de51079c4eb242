// The view the soundboard screen shows. It starts from the route's query (else the page's memory)
// and follows a new query that names one; an open board of the user's follows a change of the
// active board, and one that no longer exists shows the boards list. These follow during render;
// the one effect tells the world outside: the page's memory, the preview (leaving a view stops
// it) and the store (an open board of the user's is the active one).
import { useCallback, useEffect, useState } from 'react';
import { useStore } from 'zustand';
import type { Soundboard } from '../../../services/soundboard/soundboard';
import { listView, mineView, openBoardOf, viewFromQuery, type View, type ViewMemory } from '../state/view';

const sameView = (a: View, b: View) => a.tab === b.tab && a.board === b.board;

export function useSoundboardView(
  soundboard: Pick<Soundboard, 'store' | 'preview'>,
  searchParams: URLSearchParams | undefined,
  memory: ViewMemory,
) {
  const { store, preview } = soundboard;
  const boards = useStore(store, (state) => state.boards);
  const activeBoardId = useStore(store, (state) => state.activeBoardId);
  const [requested, setRequested] = useState<View>(() => (searchParams && viewFromQuery(searchParams)) || memory.view);
  const query = searchParams?.toString() ?? '';
  const [appliedQuery, setAppliedQuery] = useState(query);
  const [seenActive, setSeenActive] = useState(activeBoardId);

  const setView = useCallback(
    (next: View) => setRequested((current) => (sameView(current, next) ? current : next)),
    [],
  );

  if (query !== appliedQuery) {
    setAppliedQuery(query);
    const wanted = searchParams && viewFromQuery(searchParams);
    if (wanted) setView(wanted);
  }

  const asked = openBoardOf(requested);
  const exists = asked?.kind !== 'mine' || boards.some((board) => board.id === asked.id);
  if (activeBoardId !== seenActive) {
    setSeenActive(activeBoardId);
    if (asked?.kind === 'mine' && exists && asked.id !== activeBoardId) setView(mineView(activeBoardId));
  }

  const view = exists ? requested : listView('boards');
  const open = openBoardOf(view);

  useEffect(() => {
    memory.view = view;
    preview.stop();
    if (open?.kind === 'mine') store.getState().setActiveBoard(open.id);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per view shown
  }, [view.tab, view.board]);

  const board = open?.kind === 'mine' ? boards.find((entry) => entry.id === open.id) : undefined;
  return { view, open, board, setView };
}
