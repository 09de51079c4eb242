// Filling and clearing pads: a file imported through the native dialog, an item put into a slot,
// a slot cleared.
import { isObject } from '../../../lib/json/read';
import { backendRequest } from '../../../lib/shell/transport';
import { padNameFromFile, SOUND_EXTENSIONS } from '../../../services/soundboard/model';
import type { ActionContext, SoundboardActionsOptions } from './action-context';
import { padOf, type BoardItem } from './items';
import { pathOf, removeFile, retire } from './sound-files';

// The failure of importing a file of no bytes.
const EMPTY_FILE = 'empty';

export interface ImportedFile {
  path: string;
  name: string;
}

export function createPadActions(
  context: ActionContext,
  { bridge, dialogTitle }: Pick<SoundboardActionsOptions, 'bridge' | 'dialogTitle'>,
) {
  const { soundboard, analytics, state } = context;

  // The native dialog, then the copy into the soundboard folder. Null when cancelled. An empty
  // file's copy is deleted before the engine or the account gets it.
  async function importFile(): Promise<ImportedFile | null> {
    const { canceled, filePaths } = await bridge.openPathDialog({
      title: dialogTitle,
      // The filter is named by its extensions, the same in every language.
      filters: [{ name: SOUND_EXTENSIONS.join(', '), extensions: [...SOUND_EXTENSIONS] }],
    });
    const chosen = filePaths[0];
    if (canceled || !chosen) return null;
    const reply = await backendRequest('soundboardImportFile', { path: chosen });
    const path = pathOf(reply);
    if (!path) throw new Error('error');
    // Without a size, the engine's reading of the file decides.
    const size: unknown = await backendRequest('soundboardFileSize', { path }).catch(() => null);
    if (isObject(size) && size['bytes'] === 0) {
      removeFile(path);
      throw new Error(EMPTY_FILE);
    }
    const name = isObject(reply) && typeof reply['name'] === 'string' ? reply['name'] : chosen;
    return { path, name: padNameFromFile(name) };
  }

  // Puts an item into a slot; the replaced pad's shortcut stays on the slot. Answers the load's
  // failure code for own and community sounds, if any.
  async function place(
    boardId: string,
    index: number,
    item: Exclude<BoardItem, { kind: 'file' }>,
  ): Promise<string | null> {
    const board = state().boards.find((entry) => entry.id === boardId);
    if (!board) return null;
    const old = board.pads[index] ?? null;
    const pad = padOf(item);
    if (item.kind === 'community') state().rememberCommunitySounds([item.sound]);
    if (old?.hotkey) pad.hotkey = old.hotkey;
    retire(old);
    state().setPad(boardId, index, pad);
    analytics.trackEvent('soundboard_sound_added', { source: item.kind });
    if (item.kind !== 'mine' && item.kind !== 'community') return null;
    const reply = await soundboard.loadPad(pad);
    return reply.ok ? null : (reply.code ?? 'error');
  }

  // Clears a slot (the pad editor's remove).
  function removePad(boardId: string, index: number): void {
    const pad = state().boards.find((board) => board.id === boardId)?.pads[index];
    retire(pad);
    state().setPad(boardId, index, null);
  }

  return { importFile, place, removePad };
}
