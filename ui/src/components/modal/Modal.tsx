// A modal dialog over a dimmed window: focus moves in when it opens, stays inside while Tab
// cycles, and returns where it was when it closes (or, when that is gone or disabled, to the
// element `returnFocus` or the screen's `ModalFocusFallback` names). Escape asks to close; a click
// outside does nothing (dialogs with unsaved work must not vanish by accident).
import { createContext, useContext, useEffect, useId, useLayoutEffect, useRef, type ReactNode } from 'react';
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
  // Where focus goes when the dialog closes and the element it came from is gone.
  returnFocus?: () => HTMLElement | null;
  // The id of the text that says what the dialog asks.
  describedBy?: string;
}

// A screen names where focus goes after one of its dialogs when the element that opened it is
// gone (a deleted item's menu button, a view that was left).
export const ModalFocusFallback = createContext<(() => HTMLElement | null) | null>(null);

const FOCUSABLE = [
  'button:not([disabled])',
  '[href]',
  'input:not([disabled]):not([hidden])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'video[controls]',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

// An element that can take the focus back: still in the page, enabled, not the page itself.
export function canTakeFocus(element: Element | null | undefined): element is HTMLElement {
  return (
    element instanceof HTMLElement && element.isConnected && element !== document.body && !element.matches(':disabled')
  );
}

export function Modal({
  title,
  children,
  onClose,
  closeLabel,
  role = 'dialog',
  className,
  initialFocus,
  returnFocus,
  describedBy,
}: ModalProps) {
  const id = useId();
  const box = useRef<HTMLDivElement>(null);
  const opened = useRef(false);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const fallback = useContext(ModalFocusFallback);
  const returnRef = useRef(returnFocus ?? fallback);
  returnRef.current = returnFocus ?? fallback;

  // Passive, so that a dialog replacing another opens after the other gave the focus back.
  useEffect(() => {
    const before = document.activeElement;
    const first = initialFocus?.current ?? box.current?.querySelector<HTMLElement>(FOCUSABLE) ?? box.current;
    first?.focus();
    opened.current = true;
    return () => {
      const target = [before, returnRef.current?.()].find(canTakeFocus);
      target?.focus();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- focus moves once per opening
  }, []);

  // A control inside that was pressed and then disabled or removed (a dialog at work) hands the
  // focus to the dialog itself, so keys still reach it.
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (!opened.current || !box.current) return;
    if (active === document.body || active === null || (box.current.contains(active) && !canTakeFocus(active)))
      box.current.focus();
  });

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.stopPropagation();
      onCloseRef.current?.();
      return;
    }
    if (event.key !== 'Tab' || !box.current) return;
    const items = [...box.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const [first, last] = [items[0]!, items[items.length - 1]!];
    const active = document.activeElement;
    const onBox = active === box.current;
    if (event.shiftKey && (onBox || active === first)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (onBox || active === last)) {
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
        aria-describedby={describedBy}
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
