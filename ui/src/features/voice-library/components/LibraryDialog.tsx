// The one dialog of the library open at a time, on the voice its menu entry was for. Closing it
// gives the focus back to the menu's button, or to the selected tab when the button is gone.
import type { ReactNode, RefObject } from 'react';
import type { StoreApi } from 'zustand';
import type { AccountStore } from '../../../services/api/account-store';
import type { VoiceEntry } from '../../../services/api/library';
import { DIALOGS, type DialogContext, type DialogKind } from './VoiceDialogs';

export interface OpenDialog {
  kind: DialogKind;
  voice: VoiceEntry;
  anchor: HTMLElement | null;
}

export interface LibraryDialogProps {
  dialog: OpenDialog;
  account: StoreApi<Pick<AccountStore, 'updateLibraryVoice'>>;
  refreshLibrary(): Promise<void>;
  tabList: RefObject<HTMLElement | null>;
  onChange(dialog: OpenDialog | null): void;
}

export function LibraryDialog({ dialog, account, refreshLibrary, tabList, onChange }: LibraryDialogProps) {
  const Dialog: ((props: { context: DialogContext }) => ReactNode) | undefined = DIALOGS[dialog.kind];
  if (!Dialog) return null;
  return (
    <Dialog
      key={dialog.kind}
      context={{
        voice: dialog.voice,
        refreshLibrary,
        replaceVoice: (voice) => account.getState().updateLibraryVoice(voice),
        switchTo: (kind) => onChange({ ...dialog, kind }),
        close: () => onChange(null),
        returnFocus: () =>
          dialog.anchor?.isConnected
            ? dialog.anchor
            : (tabList.current?.querySelector<HTMLElement>('[aria-selected="true"]') ?? null),
      }}
    />
  );
}
