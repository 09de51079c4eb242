// Mounted once by the page: shows the creation dialog while it is open, loading its code on
// first use (and ahead of time once the browser is idle).
import { lazy, Suspense, useEffect } from 'react';
import { closeCustomVoiceDialog, useCustomVoiceDialog } from '../../services/custom-voices/dialog';
import type { CustomVoiceDialogProps } from './CustomVoiceDialog';

const loadDialog = () => import('./CustomVoiceDialog');
const CustomVoiceDialog = lazy(loadDialog);

export interface CustomVoiceDialogHostProps extends Omit<CustomVoiceDialogProps, 'onClose'> {
  // The new voice exists: the page goes to "my voices", where the library marks it.
  onCreated(voiceId: string): void;
}

export function CustomVoiceDialogHost({ onCreated, ...props }: CustomVoiceDialogHostProps) {
  const open = useCustomVoiceDialog((state) => state.open);
  useEffect(() => {
    const idle = window.requestIdleCallback ?? ((callback: () => void) => window.setTimeout(callback, 1));
    const cancel = window.cancelIdleCallback ?? window.clearTimeout;
    // A preload only: opening the dialog loads it again and shows its own failure.
    const handle = idle(() => void loadDialog().catch(() => undefined));
    return () => cancel(handle);
  }, []);
  if (!open) return null;
  return (
    <Suspense fallback={null}>
      <CustomVoiceDialog
        {...props}
        onClose={(createdId) => {
          closeCustomVoiceDialog(createdId);
          if (createdId !== null) onCreated(createdId);
        }}
      />
    </Suspense>
  );
}
