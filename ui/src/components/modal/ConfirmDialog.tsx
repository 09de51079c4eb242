// A question with a cancel and a confirm button, on the modal dialog. Focus starts on Cancel, so
// Enter right after opening changes nothing. A confirmation that answers a promise keeps the
// dialog open and undismissable while it runs; a failure's text shows in the dialog.
import { useEffect, useId, useRef, useState } from 'react';
import { useTranslation } from '../../lib/locale/provider';
import { Modal } from './Modal';

export type Outcome = { ok: true } | { ok: false; text: string };

export interface ConfirmDialogProps {
  title: string;
  body: string;
  confirm: string;
  danger?: boolean;
  // Closing after success is the caller's; a failed outcome stays on screen.
  onConfirm(): void | Promise<Outcome>;
  onCancel(): void;
  returnFocus?: () => HTMLElement | null;
}

// One confirmation at a time, with its error text.
export function useOutcome() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => void (mounted.current = false);
  }, []);
  const run = async (task: () => void | Promise<Outcome>) => {
    if (busy) return;
    const pending = task();
    if (!pending) return;
    setBusy(true);
    setError(null);
    const outcome = await pending;
    if (!mounted.current) return;
    setBusy(false);
    if (!outcome.ok) setError(outcome.text);
  };
  return { busy, error, run };
}

export function ErrorLine({ text }: { text: string | null }) {
  return text ? (
    <p className="modal-error" role="alert">
      {text}
    </p>
  ) : null;
}

export function ConfirmDialog({
  title,
  body,
  confirm,
  danger = false,
  onConfirm,
  onCancel,
  returnFocus,
}: ConfirmDialogProps) {
  const t = useTranslation();
  const cancel = useRef<HTMLButtonElement>(null);
  const bodyId = useId();
  const { busy, error, run } = useOutcome();
  const close = () => !busy && onCancel();
  return (
    <Modal
      title={title}
      role="alertdialog"
      onClose={close}
      closeLabel={t('common.close')}
      initialFocus={cancel}
      returnFocus={returnFocus}
      describedBy={bodyId}
    >
      <p id={bodyId} className="modal-text">
        {body}
      </p>
      <ErrorLine text={error} />
      <div className="modal-actions">
        <button ref={cancel} type="button" className="modal-button" disabled={busy} onClick={close}>
          {t('common.cancel')}
        </button>
        <button
          type="button"
          className={danger ? 'modal-button modal-button-danger' : 'modal-button modal-button-primary'}
          disabled={busy}
          onClick={() => void run(onConfirm)}
        >
          {confirm}
        </button>
      </div>
    </Modal>
  );
}
