// The soundboard's menus and where each entry leads: an own sound's (edit, publish or unpublish,
// delete), a library or community sound's (add to a board, report), an own board's and a
// community board's. A menu that cannot open leaves a notice.
import type { MenuEntry, MenuPoint } from '../../../components/native-menu/native-menus';
import type { Board } from '../../../services/soundboard/model';
import type { CommunityBoard } from '../../../services/api/sound-reader';
import type { BoardItem } from '../api/actions';
import { isBoardShared, isPublishable, isShared, MENU_FAILED } from '../state/rules';
import { communityView, mineView } from '../state/view';
import type { BoardFlows } from './board-flows';
import type { FlowContext } from './flow-context';
import type { ReportTarget } from './report-flow';
import type { SoundFlows } from './sound-flows';

export interface MenuFlowsOptions {
  // Opens a menu; resolves with the entry chosen (null for none), rejects when it cannot open.
  openMenu(anchor: HTMLElement, entries: MenuEntry[], at: MenuPoint | null): Promise<string | null>;
  // The user's boards as the screen shows them.
  boards: readonly Board[];
  sounds: Pick<SoundFlows, 'editSound' | 'publishSound' | 'unpublishSound' | 'deleteSound'>;
  boardFlows: Pick<BoardFlows, 'publishBoard' | 'unpublishBoard' | 'deleteBoard' | 'copyOf' | 'copyBoard'>;
  report(target: ReportTarget): void;
  openAddTo(item: BoardItem, anchor: HTMLElement): void;
}

export function createMenuFlows(
  { t, setNotice, setView }: FlowContext,
  { openMenu, boards, sounds, boardFlows, report, openAddTo }: MenuFlowsOptions,
) {
  const show = (anchor: HTMLElement, at: MenuPoint | null, entries: MenuEntry[], choose: (id: string) => void) =>
    void openMenu(anchor, entries, at).then(
      (id) => id !== null && choose(id),
      () => setNotice(MENU_FAILED),
    );

  return {
    itemMenu(item: BoardItem, anchor: HTMLElement, at: MenuPoint | null): void {
      if (item.kind === 'mine') {
        const sound = item.sound;
        show(
          anchor,
          at,
          [
            { id: 'edit', label: t('soundboard.editSound') },
            isShared(sound.visibility)
              ? { id: 'unpublish', label: t('community.unpublish') }
              : { id: 'publish', label: t('community.publish') },
            'separator',
            { id: 'delete', label: t('soundboard.delete') },
          ],
          (id) => {
            if (id === 'edit') sounds.editSound(sound);
            if (id === 'publish') sounds.publishSound(sound);
            if (id === 'unpublish') sounds.unpublishSound(sound);
            if (id === 'delete') sounds.deleteSound(sound);
          },
        );
        return;
      }
      if (item.kind !== 'library' && item.kind !== 'community') return;
      const sound = item.sound;
      show(
        anchor,
        at,
        [
          { id: 'add', label: t('soundboard.addToBoard') },
          { id: 'report', label: t('community.report') },
        ],
        (id) => {
          if (id === 'add') openAddTo(item, anchor);
          if (id === 'report') report({ kind: 'sound', id: sound.id, name: sound.name });
        },
      );
    },

    boardMenu(board: Board, anchor: HTMLElement, at: MenuPoint | null): void {
      const entries: MenuEntry[] = [{ id: 'open', label: t('soundboard.openBoard') }];
      if (isPublishable(board))
        entries.push(
          isBoardShared(board)
            ? { id: 'unpublish', label: t('community.unpublish') }
            : { id: 'publish', label: t('community.publish') },
        );
      if (boards.length >= 2) entries.push('separator', { id: 'delete', label: t('soundboard.deleteBoard') });
      show(anchor, at, entries, (id) => {
        if (id === 'open') setView(mineView(board.id));
        if (id === 'publish') boardFlows.publishBoard(board);
        if (id === 'unpublish') boardFlows.unpublishBoard(board);
        if (id === 'delete') boardFlows.deleteBoard(board);
      });
    },

    communityBoardMenu(board: CommunityBoard, anchor: HTMLElement, at: MenuPoint | null): void {
      const copy = boardFlows.copyOf(board.id);
      const entries: MenuEntry[] = [
        { id: 'open', label: t('soundboard.openBoard') },
        copy
          ? { id: 'mine', label: t('soundboard.openMyBoard') }
          : { id: 'copy', label: t('soundboard.addToMyBoards') },
      ];
      if (!copy) entries.push({ id: 'report', label: t('community.report') });
      show(anchor, at, entries, (id) => {
        if (id === 'open') setView(communityView(board.id));
        if (id === 'mine' && copy) setView(mineView(copy));
        if (id === 'copy') boardFlows.copyBoard(board);
        if (id === 'report') report({ kind: 'board', id: board.id });
      });
    },
  };
}
