// The flows of boards: publishing the user's board (with what it still lacks), unpublishing and
// deleting it (a board the community protects says so instead), the user's copy of a community
// board, and the boards set aside (restored, or deleted once the user confirms).
import type { Board } from '../../../services/soundboard/model';
import type { CommunityBoard } from '../../../services/api/sound-reader';
import { requirementTexts } from '../components/Dialogs';
import { boardRequirements, isBoardProtected, publishErrorKey } from '../state/rules';
import { listView, mineView } from '../state/view';
import { communityRequests, failed, publishedDialog, type FlowContext } from './flow-context';

export function createBoardFlows(
  { t, locale, soundboard, actions, setDialog, setView }: FlowContext,
  // The user's boards as the screen shows them.
  boards: readonly Board[],
) {
  const { store, catalog } = soundboard;
  const protectedBoard = () =>
    setDialog({
      kind: 'message',
      title: t('soundboard.protectedBoardTitle'),
      body: t('soundboard.protectedBoardBody'),
    });
  const request = communityRequests(t, 'board_protected', protectedBoard);

  function publishBoard(board: Board): void {
    const requirements = requirementTexts(boardRequirements(board, store.getState().ownSounds), t, locale);
    setDialog({
      kind: 'publish',
      title: t('community.publishTitle'),
      hint: t('soundboard.publishBoardHint'),
      consent: t('soundboard.publishBoardConsent'),
      requirements,
      run: () =>
        request(
          actions.publishBoard(board),
          (result) => setDialog(publishedDialog(t, result.visibility, true)),
          (code) => publishErrorKey(code, true),
        ),
    });
  }

  function unpublishBoard(board: Board): void {
    setDialog({
      kind: 'confirm',
      title: t('community.unpublishTitle'),
      body: t('soundboard.unpublishBoardBody'),
      confirm: t('community.unpublishSubmit'),
      run: () =>
        request(
          actions.unpublishBoard(board),
          () => setDialog(null),
          () => 'community.errorGeneric',
        ),
    });
  }

  function deleteBoard(board: Board): void {
    if (isBoardProtected(board)) return protectedBoard();
    setDialog({
      kind: 'confirm',
      title: t('soundboard.deleteBoardTitle'),
      body: t('soundboard.deleteBoardBody'),
      confirm: t('soundboard.delete'),
      danger: true,
      run: async () => {
        actions.deleteBoard(board);
        setDialog(null);
        setView(listView('boards'));
        return { ok: true };
      },
    });
  }

  function deleteSetAside(): void {
    setDialog({
      kind: 'confirm',
      title: t('soundboard.deleteSetAsideTitle'),
      body: t('soundboard.deleteSetAsideBody'),
      confirm: t('soundboard.delete'),
      danger: true,
      run: async () => {
        if (!(await store.getState().deleteSetAside())) return failed(t, 'soundboard.deleteSetAsideFailed');
        setDialog(null);
        return { ok: true };
      },
    });
  }

  return {
    publishBoard,
    unpublishBoard,
    deleteBoard,
    // Answers how many set-aside boards still do not read.
    restoreSetAside: async () => (await store.getState().restoreSetAside()).unread,
    deleteSetAside,
    // The id of the user's copy of a community board, or null.
    copyOf: (communityId: string) =>
      boards.find((board) => board.source === communityId || board.community?.publicId === communityId)?.id ?? null,
    copyBoard: (board: CommunityBoard) => setView(mineView(actions.copyCommunityBoard(board, catalog.getState().byId))),
  };
}

export type BoardFlows = ReturnType<typeof createBoardFlows>;
