// A modal dialog over a dimmed window: focus moves in when it opens, stays inside while Tab
// cycles, and returns where it was when it closes. Escape asks to close; a click outside does
// nothing (dialogs with unsaved work must not vanish by accident).
import { useEffect, useId, useRef, type ReactNode } from 'react';
import './modal.css';

export interface ModalProps {
  title: ReactNode;
  children?: ReactNode;
  // Escape and the close control; absent: the dialog has no close control.
  onClose?: () => void;
  closeLabel?: string;
  // alertdialog for questions that need an answer.
  role?: 'dialog' | 'alertdialog';
  className?: string;
  // The element focused when the dialog opens (else the first focusable one).
  initialFocus?: React.RefObject<HTMLElement | null>;
  // Where focus goes when the dialog closes (else where it was).
  returnFocus?: () => HTMLElement | null;
}

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select, textarea, [tabindex]:not([tabindex="-1"])';

export function Modal({ title, children, onClose, closeLabel, role = 'dialog', className, initialFocus, returnFocus }: ModalProps) {
  const id = useId();
  const box = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const returnRef = useRef(returnFocus);
  returnRef.current = returnFocus;

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const first = initialFocus?.current ?? box.current?.querySelector<HTMLElement>(FOCUSABLE) ?? box.current;
    first?.focus();
    return () => {
      const target = returnRef.current?.() ?? before;
      if (target?.isConnected) target.focus();
    };
    // Focus moves once per opening.
  }, []);

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.stopPropagation();
      onCloseRef.current?.();
      return;
    }
    if (event.key !== 'Tab' || !box.current) return;
    const items = [...box.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (items.length === 0) return;
    const [first, last] = [items[0]!, items[items.length - 1]!];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div className="modal-backdrop">
      <div
        ref={box}
        className={className ? `modal-box ${className}` : 'modal-box'}
        role={role}
        aria-modal="true"
        aria-labelledby={`${id}-title`}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <header className="modal-header">
          <h2 id={`${id}-title`} className="modal-title">
            {title}
          </h2>
          {onClose && closeLabel && (
            <button type="button" className="modal-close" aria-label={closeLabel} onClick={onClose}>
              <span aria-hidden="true">×</span>
            </button>
          )}
        </header>
        {children}
      </div>
    </div>
  );
}
