// A screen's native menus (the shell's popup menus): one open at a time, since opening a menu
// closes the one before, and none left open once the screen unmounts. A menu closed without a
// choice gives the focus back to what opened it.
import { useEffect, useMemo, useRef, type KeyboardEvent } from 'react';
import { releaseFailed } from '../../lib/dropped-failures';
import { desktop, type MenuItem, type MenuRequest } from '../../lib/shell/desktop';

export type MenuEntry = { id: string; label: string; disabled?: boolean; checked?: boolean } | 'separator';

// Where a right click opened a menu, in the viewport's CSS pixels.
export type MenuPoint = { x: number; y: number };

// Shift+F10 and the Menu key ask for the focused item's menu, as a right click does.
export const isMenuKey = (event: { key: string; shiftKey: boolean }): boolean =>
  event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey);

// A button's key handler that opens its item's menu at it on a menu key; none without a menu.
export const menuKeyHandler = (open: ((anchor: HTMLButtonElement) => void) | undefined) =>
  open &&
  ((event: KeyboardEvent<HTMLButtonElement>) => {
    if (!isMenuKey(event)) return;
    event.preventDefault();
    open(event.currentTarget);
  });

export interface NativeMenus {
  // Opens a menu at the anchor (or at the point of a right click): the chosen entry's id, or null
  // when the menu closed without a choice or was closed for another menu or the screen's end.
  // Rejects when the menu could not be opened.
  open(anchor: HTMLElement, entries: readonly MenuEntry[], at?: MenuPoint | null): Promise<string | null>;
}

const itemOf = (entry: MenuEntry): MenuItem =>
  entry === 'separator'
    ? { separator: true }
    : {
        id: entry.id,
        text: entry.label,
        enabled: !entry.disabled,
        ...(entry.checked === undefined ? {} : { checked: entry.checked }),
      };

// A button reached with the keyboard shows its focus ring.
function focusVisible(element: HTMLElement): boolean {
  try {
    return element.matches(':focus-visible');
  } catch {
    return false;
  }
}

// A menu opened from a button inside a card (marked `data-menu-around`) opens at the card, so it
// covers neither the card's name nor its picture.
export function menuRect(anchor: HTMLElement): DOMRect {
  return (anchor.closest<HTMLElement>('[data-menu-around]') ?? anchor).getBoundingClientRect();
}

function menuRequest(anchor: HTMLElement, entries: readonly MenuEntry[], at?: MenuPoint | null): MenuRequest {
  const box = menuRect(anchor);
  return {
    entries: entries.map(itemOf),
    anchor: at
      ? { x: at.x, y: at.y, width: 0, height: 0 }
      : { x: box.left, y: box.top, width: box.width, height: box.height },
    rtl: getComputedStyle(anchor).direction === 'rtl',
    keyboard: !at && focusVisible(anchor),
  };
}

export function useNativeMenus(): NativeMenus {
  // Each opening takes a turn; only the latest one's answer counts.
  const turns = useRef(0);
  const showing = useRef(false);
  useEffect(
    () => () => {
      turns.current += 1;
      if (showing.current) void desktop.closeMenu().catch(releaseFailed);
      showing.current = false;
    },
    [],
  );
  return useMemo(
    () => ({
      async open(anchor, entries, at) {
        const turn = ++turns.current;
        showing.current = true;
        let chosen: unknown;
        try {
          chosen = await desktop.popupMenu(menuRequest(anchor, entries, at));
        } catch (error) {
          if (turn !== turns.current) return null;
          showing.current = false;
          throw error;
        }
        if (turn !== turns.current) return null;
        showing.current = false;
        const entry = entries.find((e) => e !== 'separator' && !e.disabled && e.id === chosen);
        if (entry) return chosen as string;
        if (anchor.isConnected) anchor.focus({ preventScroll: true });
        return null;
      },
    }),
    [],
  );
}
