// Whether the custom-voice creation dialog is open, wherever it was opened from (the library's
// create tile, its empty state, ?create=voice, the sidebar), and the voice it created last, for
// the library to mark once it shows it.
import { create } from 'zustand';

export interface CustomVoiceDialogState {
  open: boolean;
  justCreatedId: string | null;
}

export const useCustomVoiceDialog = create<CustomVoiceDialogState>()(() => ({ open: false, justCreatedId: null }));

export const openCustomVoiceDialog = () => useCustomVoiceDialog.setState({ open: true });

export function closeCustomVoiceDialog(createdId: string | null): void {
  useCustomVoiceDialog.setState(createdId === null ? { open: false } : { open: false, justCreatedId: createdId });
}

// The voice just created, once: the library takes it when it shows the voice.
export function takeJustCreated(voiceId: string): boolean {
  if (useCustomVoiceDialog.getState().justCreatedId !== voiceId) return false;
  useCustomVoiceDialog.setState({ justCreatedId: null });
  return true;
}
