// A menu drawn in the page at a button: arrow keys move, Enter chooses, Escape or a click
// elsewhere closes. Choosing or Escape gives the focus back to the button first, so what the
// choice opens (a dialog) returns it there too. It takes the native menus' entries; a check entry
// shows its mark.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { menuRect, type MenuEntry } from '../native-menu/native-menus';
import './popup-menu.css';

// The menu's distance to its button and to the window's edges.
const GAP = 6;
const EDGE = 8;
// The items the keys move among.
const ITEMS = '[role="menuitem"]:not([disabled]), [role="menuitemcheckbox"]:not([disabled])';

export interface PopupMenuProps {
  anchor: HTMLElement;
  label: string;
  entries: readonly MenuEntry[];
  onChoose(id: string): void;
  onClose(): void;
}

export function PopupMenu({ anchor, label, entries, onChoose, onClose }: PopupMenuProps) {
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ top: number; left: number; maxHeight: number } | null>(null);
  // Held aside, so a caller's new callback on each render neither moves the focus nor re-binds.
  const close = useRef(onClose);
  close.current = onClose;

  useLayoutEffect(() => {
    const button = menuRect(anchor);
    const menu = box.current?.getBoundingClientRect();
    const width = menu?.width ?? 200;
    const height = menu?.height ?? 0;
    const rtl = getComputedStyle(anchor).direction === 'rtl';
    // Its far edge lines up with the button's (or its card's); it opens below, else above, else
    // on the side with more room, and stays inside the window (scrolling when taller).
    const wanted = rtl ? button.left : button.right - width;
    const left = Math.max(EDGE, Math.min(window.innerWidth - width - EDGE, wanted));
    const below = window.innerHeight - EDGE - (button.bottom + GAP);
    const above = button.top - GAP - EDGE;
    const down = below >= height || below >= above;
    const room = Math.max(0, down ? below : above);
    const shown = Math.min(height, room);
    setPlace({ top: down ? button.bottom + GAP : button.top - GAP - shown, left, maxHeight: room });
  }, [anchor]);

  // The first item takes the focus once the menu is placed: until then it is hidden, and a hidden
  // element takes no focus.
  const placed = place !== null;
  useEffect(() => {
    if (placed) box.current?.querySelector<HTMLElement>(ITEMS)?.focus();
  }, [anchor, placed]);

  useEffect(() => {
    const dismiss = () => close.current();
    const outside = (event: PointerEvent) => {
      if (!box.current?.contains(event.target as Node) && !anchor.contains(event.target as Node)) dismiss();
    };
    document.addEventListener('pointerdown', outside, true);
    window.addEventListener('resize', dismiss);
    return () => {
      document.removeEventListener('pointerdown', outside, true);
      window.removeEventListener('resize', dismiss);
    };
  }, [anchor]);

  const onKeyDown = (event: React.KeyboardEvent) => {
    const items = [...(box.current?.querySelectorAll<HTMLElement>(ITEMS) ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      items[(at + step + items.length) % items.length]?.focus();
    } else if (event.key === 'Escape' || event.key === 'Tab') {
      event.preventDefault();
      onClose();
      anchor.focus();
    }
  };

  return (
    // eslint-disable-next-line jsx-a11y/interactive-supports-focus -- focus roves among its items
    <div
      ref={box}
      className="popup-menu"
      role="menu"
      aria-label={label}
      style={place ? { top: place.top, left: place.left, maxBlockSize: place.maxHeight } : { visibility: 'hidden' }}
      onKeyDown={onKeyDown}
    >
      {entries.map((entry, i) =>
        entry === 'separator' ? (
          <div key={`separator-${i}`} role="separator" className="popup-menu-separator" />
        ) : (
          <button
            key={entry.id}
            type="button"
            role={entry.checked === undefined ? 'menuitem' : 'menuitemcheckbox'}
            aria-checked={entry.checked}
            className="popup-menu-item"
            disabled={entry.disabled}
            onClick={() => {
              anchor.focus({ preventScroll: true });
              onChoose(entry.id);
            }}
          >
            {entry.label}
          </button>
        ),
      )}
    </div>
  );
}
