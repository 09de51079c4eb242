// The soundboard screen's open dialog and its add-to popover, as the dialog flows describe them.
import { useStore } from 'zustand';
import { ConfirmDialog } from '../../../components/modal/ConfirmDialog';
import type { PageShortcutRegistry } from '../../../services/shortcuts/registry';
import type { Board } from '../../../services/soundboard/model';
import type { Soundboard } from '../../../services/soundboard/soundboard';
import type { DialogFlows } from '../hooks/useDialogFlows';
import { AddToPopover, NEW_BOARD } from './AddToPopover';
import { CreateBoardDialog, MatureDialog, MessageDialog, PublishDialog, ReplaceDialog, ReportDialog } from './Dialogs';
import { PadEditor } from './PadEditor';
import { SoundEditor } from './SoundEditor';

export interface SoundboardDialogsProps {
  soundboard: Soundboard;
  flows: DialogFlows;
  shortcuts: Pick<PageShortcutRegistry, 'suspend' | 'requestOnce'>;
  boardName(board: Board): string;
}

export function SoundboardDialogs({ soundboard, flows, shortcuts, boardName }: SoundboardDialogsProps) {
  const { store, preview, hotkeyProblems } = soundboard;
  const boards = useStore(store, (state) => state.boards);
  const problems = useStore(hotkeyProblems, (state) => state);
  const { dialog, addTo, closeDialog } = flows;

  const popover = addTo && (
    <AddToPopover
      anchor={addTo.anchor}
      boards={boards}
      item={addTo.item}
      boardName={boardName}
      onClose={flows.closeAddTo}
      onChoose={(id) => {
        flows.closeAddTo();
        if (id === NEW_BOARD) flows.newBoard(addTo.item);
        else flows.addItem(id, addTo.item);
      }}
    />
  );

  const shown = (() => {
    switch (dialog?.kind) {
      case 'editor':
        return dialog.mode === 'add' ? (
          <SoundEditor
            key={`add:${dialog.imported}`}
            mode="add"
            initialName={dialog.name}
            imported={dialog.imported}
            target={dialog.target}
            source={async () => ({ path: dialog.imported, trim: { start: null, end: null }, isSource: true })}
            preview={preview}
            onSave={flows.saveSound}
            onClose={(saved) => (saved ? closeDialog() : flows.discardImport(dialog.imported))}
          />
        ) : (
          <SoundEditor
            key={`edit:${dialog.sound.id}`}
            mode="edit"
            initialName={dialog.sound.name}
            sound={dialog.sound}
            error={dialog.error}
            source={flows.editorSource(dialog.sound)}
            preview={preview}
            onSave={flows.saveSound}
            onClose={closeDialog}
          />
        );
      case 'pad': {
        const pad = boards.find((entry) => entry.id === dialog.boardId)?.pads[dialog.index];
        return (
          pad && (
            <PadEditor
              pad={pad}
              problem={problems[pad.id] ?? null}
              shortcuts={shortcuts}
              onChange={(changes) => store.getState().updatePad(dialog.boardId, dialog.index, changes)}
              onRemove={() => flows.removePad(dialog.boardId, dialog.index)}
              onReplaceFile={() => flows.replacePadFile(dialog.boardId, dialog.index)}
              onClose={closeDialog}
            />
          )
        );
      }
      case 'replace':
        return (
          <ReplaceDialog
            pads={boards.find((entry) => entry.id === dialog.boardId)?.pads ?? []}
            file={dialog.item.kind === 'file'}
            onChoose={(index) => flows.placeAt(dialog.boardId, index, dialog.item)}
            onClose={closeDialog}
          />
        );
      case 'create':
        return <CreateBoardDialog onCreate={(name) => flows.createBoard(name, dialog.item)} onClose={closeDialog} />;
      case 'confirm':
        return (
          <ConfirmDialog
            title={dialog.title}
            body={dialog.body}
            confirm={dialog.confirm}
            danger={dialog.danger}
            onConfirm={dialog.run}
            onCancel={closeDialog}
          />
        );
      case 'message':
        return <MessageDialog title={dialog.title} body={dialog.body} action={dialog.action} onClose={closeDialog} />;
      case 'publish':
        return (
          <PublishDialog
            title={dialog.title}
            hint={dialog.hint}
            consent={dialog.consent}
            requirements={dialog.requirements}
            onPublish={dialog.run}
            onClose={closeDialog}
          />
        );
      case 'report':
        return <ReportDialog onSend={dialog.send} onClose={closeDialog} />;
      case 'mature':
        return <MatureDialog onChoose={flows.chooseMature} />;
      default:
        return null;
    }
  })();

  return (
    <>
      {popover}
      {shown}
    </>
  );
}
