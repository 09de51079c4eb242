// A menu opened at a button (or at the pointer, for a right click): arrow keys move, Enter
// chooses, Escape or a click elsewhere closes.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import './popup-menu.css';

export type MenuEntry = { id: string; label: string; disabled?: boolean } | 'separator';

export interface PopupMenuProps {
  anchor: HTMLElement;
  label: string;
  entries: readonly MenuEntry[];
  onChoose(id: string): void;
  onClose(): void;
  // Where a right click opened it; else it opens at the anchor.
  at?: { x: number; y: number } | null;
}

export function PopupMenu({ anchor, label, entries, onChoose, onClose, at }: PopupMenuProps) {
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ top: number; left: number } | null>(null);

  useLayoutEffect(() => {
    const button = at ? new DOMRect(at.x, at.y, 0, 0) : anchor.getBoundingClientRect();
    const menu = box.current?.getBoundingClientRect();
    const width = menu?.width ?? 200;
    const height = menu?.height ?? 0;
    const rtl = getComputedStyle(anchor).direction === 'rtl';
    const gap = at ? 2 : 6;
    // At a button its far edge lines up with the button's; at the pointer it opens toward the
    // line's end.
    const wanted = at ? (rtl ? at.x - width : at.x) : rtl ? button.left : button.right - width;
    const left = Math.max(8, Math.min(window.innerWidth - width - 8, wanted));
    const below = button.bottom + gap;
    const top = below + height > window.innerHeight - 8 ? Math.max(8, button.top - height - gap) : below;
    setPlace({ top, left });
  }, [anchor, at]);

  useEffect(() => {
    box.current?.querySelector<HTMLElement>('[role="menuitem"]:not([disabled])')?.focus();
    const outside = (event: PointerEvent) => {
      if (!box.current?.contains(event.target as Node) && !anchor.contains(event.target as Node)) onClose();
    };
    document.addEventListener('pointerdown', outside, true);
    window.addEventListener('resize', onClose);
    return () => {
      document.removeEventListener('pointerdown', outside, true);
      window.removeEventListener('resize', onClose);
    };
  }, [anchor, onClose]);

  const onKeyDown = (event: React.KeyboardEvent) => {
    const items = [...(box.current?.querySelectorAll<HTMLElement>('[role="menuitem"]:not([disabled])') ?? [])];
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
    <div
      ref={box}
      className="popup-menu"
      role="menu"
      aria-label={label}
      style={place ? { top: place.top, left: place.left } : { visibility: 'hidden' }}
      onKeyDown={onKeyDown}
    >
      {entries.map((entry, i) =>
        entry === 'separator' ? (
          <div key={`separator-${i}`} role="separator" className="popup-menu-separator" />
        ) : (
          <button
            key={entry.id}
            type="button"
            role="menuitem"
            className="popup-menu-item"
            disabled={entry.disabled}
            onClick={() => onChoose(entry.id)}
          >
            {entry.label}
          </button>
        ),
      )}
    </div>
  );
}
