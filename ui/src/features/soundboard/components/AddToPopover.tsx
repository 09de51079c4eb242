// "Add to…": the user's boards with their fill, boards that hold the item already disabled, and a
// new board first.
import { cutName } from '../../../components/name-cut/name-cut';
import type { MenuEntry } from '../../../components/native-menu/native-menus';
import { PopupMenu } from '../../../components/popup-menu/PopupMenu';
import { useTranslation } from '../../../lib/locale/provider';
import { PAD_COUNT, type Board } from '../../../services/soundboard/model';
import { boardHolds, type BoardItem } from '../api/actions';

export const NEW_BOARD = '\u0000new';

export interface AddToPopoverProps {
  anchor: HTMLElement;
  boards: readonly Board[];
  item: BoardItem;
  boardName(board: Board): string;
  onChoose(boardId: string | typeof NEW_BOARD): void;
  onClose(): void;
}

export function AddToPopover({ anchor, boards, item, boardName, onChoose, onClose }: AddToPopoverProps) {
  const t = useTranslation();
  const entries: MenuEntry[] = [
    ...boards.map((board) => {
      const filled = board.pads.filter((pad) => pad !== null).length;
      const held = boardHolds(board, item);
      const fill = held
        ? t('soundboard.onBoard')
        : filled >= PAD_COUNT
          ? t('soundboard.boardFullShort')
          : `${filled}/${PAD_COUNT}`;
      return { id: board.id, label: `${cutName(boardName(board))} · ${fill}`, disabled: held };
    }),
    'separator',
    { id: NEW_BOARD, label: t('soundboard.newBoardMenu') },
  ];
  return (
    <PopupMenu anchor={anchor} label={t('soundboard.addTo')} entries={entries} onChoose={onChoose} onClose={onClose} />
  );
}
