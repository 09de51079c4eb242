// The flows that put sounds on boards: previewing an item, importing a file into the editor,
// placing an item on a pad (asking which pad to replace on a full board), creating a board for
// an item, and a pad's own removal and file replacement.
import type { BoardItem } from '../api/actions';
import { padOf } from '../api/actions';
import { previewKey } from '../components/LibraryTab';
import { mineView } from '../state/view';
import type { FlowContext, Target } from './flow-context';

export interface Importing {
  // Whether a file is being imported.
  importing: boolean;
  setImporting(importing: boolean): void;
}

export function createAddFlows(
  { soundboard, actions, setDialog, setNotice, setView }: FlowContext,
  { importing, setImporting }: Importing,
) {
  const { store, preview } = soundboard;

  async function importInto(target: Target | null): Promise<void> {
    if (importing) return;
    setImporting(true);
    try {
      const imported = await actions.importFile();
      if (imported) setDialog({ kind: 'editor', mode: 'add', imported: imported.path, name: imported.name, target });
    } catch (error) {
      setNotice(error instanceof Error ? error.message : 'error');
    } finally {
      setImporting(false);
    }
  }

  async function placeAt(boardId: string, index: number, item: BoardItem): Promise<void> {
    setDialog(null);
    if (item.kind === 'file') return importInto({ boardId, index, replaceFile: false });
    setNotice(null);
    const code = await actions.place(boardId, index, item);
    if (code) setNotice(code);
  }

  function addItem(boardId: string, item: BoardItem): void {
    const board = store.getState().boards.find((entry) => entry.id === boardId);
    if (!board) return;
    const index = board.pads.findIndex((pad) => pad === null);
    if (index < 0) setDialog({ kind: 'replace', boardId, item });
    else void placeAt(boardId, index, item);
  }

  return {
    previewItem(item: BoardItem): void {
      if (item.kind === 'file') return;
      const pad = padOf(item);
      if (item.kind === 'community') store.getState().rememberCommunitySounds([item.sound]);
      void preview.toggle({ key: previewKey(item), file: () => soundboard.padFile(pad) });
    },
    importFile: () => void importInto(null),
    addItem,
    placeAt: (boardId: string, index: number, item: BoardItem) => void placeAt(boardId, index, item),
    newBoard: (item: BoardItem | null = null) => setDialog({ kind: 'create', item }),
    createBoard(name: string, item: BoardItem | null): void {
      const id = store.getState().createBoard(name);
      setDialog(null);
      if (item) addItem(id, item);
      else setView(mineView(id));
    },
    editPad: (boardId: string, index: number) => setDialog({ kind: 'pad', boardId, index }),
    removePad(boardId: string, index: number): void {
      actions.removePad(boardId, index);
      setDialog(null);
    },
    replacePadFile(boardId: string, index: number): void {
      setDialog(null);
      void importInto({ boardId, index, replaceFile: true });
    },
    discardImport(path: string): void {
      actions.removeFile(path);
      setDialog(null);
    },
  };
}

export type AddFlows = ReturnType<typeof createAddFlows>;
