// What the soundboard's dialog flows share: the dialogs they open, and the screen's means they
// act through (the one dialog open at a time, the notice, the view, the actions).
import type { Outcome } from '../../../components/modal/ConfirmDialog';
import type { LocaleCode } from '../../../lib/locale/languages';
import type { Translate, TranslationKey } from '../../../lib/locale/translate';
import type { LocalOwnSound } from '../../../services/soundboard/model';
import type { Soundboard } from '../../../services/soundboard/soundboard';
import type { BoardItem, EditorSave, SoundboardActions } from '../api/actions';
import type { View } from '../state/view';

export type Target = NonNullable<EditorSave['target']>;

export type Dialog =
  | { kind: 'editor'; mode: 'add'; imported: string; name: string; target: Target | null }
  | { kind: 'editor'; mode: 'edit'; sound: LocalOwnSound; error?: string }
  | { kind: 'pad'; boardId: string; index: number }
  | { kind: 'replace'; boardId: string; item: BoardItem }
  | { kind: 'create'; item: BoardItem | null }
  | { kind: 'confirm'; title: string; body: string; confirm: string; danger?: boolean; run(): Promise<Outcome> }
  | { kind: 'message'; title: string; body: string; action?: { label: string; run(): void } }
  | { kind: 'publish'; title: string; hint: string; consent: string; requirements?: string[]; run(): Promise<Outcome> }
  | { kind: 'report'; send(reason: string, note: string): Promise<Outcome> }
  | { kind: 'mature' };

export interface FlowContext {
  t: Translate;
  locale: LocaleCode;
  soundboard: Soundboard;
  actions: SoundboardActions;
  // Opens a dialog in place of the open one; null closes it.
  setDialog(dialog: Dialog | null): void;
  setNotice(notice: string | null): void;
  setView(view: View): void;
}

// A dialog's failed outcome with its text.
export const failed = (t: Translate, key: TranslationKey): Outcome => ({ ok: false, text: t(key) });

// The runner of a community request from its dialog, for items the community may protect: `done`
// after success; the item's protected message when the answer is `protectedCode`; else the dialog
// stays open with the failure text for the answer's code.
export function communityRequests(t: Translate, protectedCode: string, showProtected: () => void) {
  return async <T extends { ok: true }>(
    request: Promise<T | { ok: false; code: string }>,
    done: (result: T) => void,
    failure: (code: string) => TranslationKey,
  ): Promise<Outcome> => {
    const result = await request;
    if (!result.ok) {
      if (result.code !== protectedCode) return failed(t, failure(result.code));
      showProtected();
    } else done(result);
    return { ok: true };
  };
}

// What became of a sound or board sent to the community: live, or waiting for a check or review.
export function publishedDialog(t: Translate, visibility: string, board: boolean): Dialog {
  return {
    kind: 'message',
    title: t(
      visibility === 'public'
        ? board
          ? 'soundboard.publishBoardLiveTitle'
          : 'soundboard.publishLiveTitle'
        : board
          ? 'soundboard.publishBoardSubmittedTitle'
          : 'soundboard.publishSubmittedTitle',
    ),
    body: t(
      visibility === 'public'
        ? 'community.publishLive'
        : visibility === 'review'
          ? 'community.publishReview'
          : 'community.publishPending',
    ),
  };
}
