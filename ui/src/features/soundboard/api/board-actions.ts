// The user's own boards: sending one to the community (after pushing its latest form) or taking
// it back, and deleting one with its pads.
import { isObject } from '../../../lib/json/read';
import { isVisibility } from '../../../services/api/sound-reader';
import { publishBoard as restPublishBoard, unpublishBoard as restUnpublishBoard } from '../../../services/api/sounds';
import type { Board } from '../../../services/soundboard/model';
import { errorCode } from '../state/rules';
import type { ActionContext, PublishResult } from './action-context';
import { retire } from './sound-files';

export function createBoardActions(context: ActionContext) {
  const { soundboard, analytics, state } = context;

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
        context.refreshOwnSoundsLater();
        context.refreshBoardsLater();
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

  return { publishBoard, unpublishBoard, deleteBoard };
}
