// Popovers and menus of the frame: they close on Escape or a pointer press outside, after a
// short closing animation during which they stay in the page.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';

export const POPOVER_CLOSE_MS = 180;
export const ACCOUNT_MENU_CLOSE_MS = 110;

export interface Popover {
  open: boolean;
  closing: boolean;
  show(): void;
  // `focus`: the button that opened the popover takes the focus back (Escape, a choice made).
  close(options?: { focus?: boolean }): void;
  toggle(): void;
}

export interface PopoverOptions {
  // Holds the popover and the button that opens it: a press inside it is not outside.
  around: RefObject<HTMLElement | null>;
  trigger: RefObject<HTMLElement | null>;
  closeMs?: number;
}

export function usePopover({ around, trigger, closeMs = POPOVER_CLOSE_MS }: PopoverOptions): Popover {
  const [open, setOpen] = useState(false);
  const [closing, setClosing] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const show = useCallback(() => {
    clearTimeout(timer.current);
    timer.current = undefined;
    setClosing(false);
    setOpen(true);
  }, []);
  const close = useCallback(
    ({ focus = false }: { focus?: boolean } = {}) => {
      if (focus) trigger.current?.focus();
      if (timer.current !== undefined) return;
      setClosing(true);
      timer.current = setTimeout(() => {
        timer.current = undefined;
        setClosing(false);
        setOpen(false);
      }, closeMs);
    },
    [closeMs, trigger],
  );

  useEffect(() => () => clearTimeout(timer.current), []);

  useEffect(() => {
    if (!open || closing) return;
    const onPointer = (event: PointerEvent) => {
      if (!around.current?.contains(event.target as Node)) close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented) close({ focus: true });
    };
    document.addEventListener('pointerdown', onPointer);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPointer);
      document.removeEventListener('keydown', onKey);
    };
  }, [open, closing, around, close]);

  return { open, closing, show, close, toggle: () => (open && !closing ? close() : show()) };
}
