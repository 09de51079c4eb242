// What the soundboard screen does with the account, the engine and the sound files: importing,
// placing items on pads, saving the sound editor, deleting and sharing own sounds and boards,
// copying community boards and reporting. Every store change follows the server's or the
// engine's acceptance; files made for a failed operation are deleted.
//
// Each group of actions lives in a module of its own over the shared context
// (`action-context.ts`): pads (`pad-actions.ts`), the editor's save (`sound-saving.ts`), own
// sounds (`own-sound-actions.ts`), own boards (`board-actions.ts`) and the community's
// (`community-actions.ts`).
import { createActionContext, type SoundboardActionsOptions } from './action-context';
import { createBoardActions } from './board-actions';
import { createCommunityActions } from './community-actions';
import { createOwnSoundActions } from './own-sound-actions';
import { createPadActions } from './pad-actions';
import { removeFile } from './sound-files';
import { createSoundSaving } from './sound-saving';

export type { PublishResult, SoundboardActionsOptions } from './action-context';
export { boardHolds, itemKey, padKey, padOf, type BoardItem } from './items';
export type { ImportedFile } from './pad-actions';
export type { EditorSave, SaveResult } from './sound-saving';

export const OWN_NAME_LIMIT = 80;

export function createSoundboardActions(options: SoundboardActionsOptions) {
  const context = createActionContext(options);
  const { importFile, place, removePad } = createPadActions(context, options);
  const { saveSound } = createSoundSaving(context);
  const { deleteSound, publishSound, unpublishSound } = createOwnSoundActions(context);
  const { publishBoard, unpublishBoard, deleteBoard } = createBoardActions(context);
  const { copyCommunityBoard, report } = createCommunityActions(context);

  return {
    importFile,
    removeFile,
    place,
    removePad,
    saveSound,
    deleteSound,
    publishSound,
    unpublishSound,
    publishBoard,
    unpublishBoard,
    deleteBoard,
    copyCommunityBoard,
    report,
  };
}

export type SoundboardActions = ReturnType<typeof createSoundboardActions>;
