// A sound tile: its picture (or a colour and letter from its name), its name, a press that
// previews, a menu (button, right click, Shift+F10 or the Menu key) and an optional corner button that adds it to a board.
import { useEffect, useRef, type ReactNode } from 'react';
import { NAME_CUT } from '../../../components/name-cut/name-cut';
import { isMenuKey } from '../../../components/native-menu/native-menus';
import { tileColour, tileLetter, VISIBLE_QUEUE_MS } from '../state/tiles';

export interface SoundTileProps {
  name: string;
  image?: string | null;
  active?: boolean;
  badge?: ReactNode;
  pressLabel: string;
  onPress(): void;
  menuLabel?: string;
  onMenu?(anchor: HTMLElement, at: { x: number; y: number } | null): void;
  addLabel?: string;
  onAdd?(anchor: HTMLElement): void;
  // The add-to list opened from this tile shows: the corner button's tooltip gives way to it.
  adding?: boolean;
  // Called once the tile has stayed in view for 300 ms.
  onSeen?(): void;
}

function useSeen(element: React.RefObject<HTMLElement | null>, onSeen: (() => void) | undefined): void {
  const call = useRef(onSeen);
  call.current = onSeen;
  const wanted = onSeen !== undefined;
  useEffect(() => {
    const target = element.current;
    if (!wanted || !target || typeof IntersectionObserver === 'undefined') return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const observer = new IntersectionObserver((entries) => {
      clearTimeout(timer);
      if (!entries.some((entry) => entry.isIntersecting)) return;
      timer = setTimeout(() => {
        observer.disconnect();
        call.current?.();
      }, VISIBLE_QUEUE_MS);
    });
    observer.observe(target);
    return () => {
      clearTimeout(timer);
      observer.disconnect();
    };
  }, [element, wanted]);
}

export function TileFace({ name, image }: { name: string; image?: string | null }) {
  return image ? (
    <img className="sb-tile-picture" src={image} alt="" draggable={false} />
  ) : (
    <span className="sb-tile-picture sb-tile-letter" style={{ background: tileColour(name) }} aria-hidden="true">
      {tileLetter(name)}
    </span>
  );
}

export function SoundTile({
  name,
  image,
  active,
  badge,
  pressLabel,
  onPress,
  menuLabel,
  onMenu,
  addLabel,
  onAdd,
  adding = false,
  onSeen,
}: SoundTileProps) {
  const box = useRef<HTMLDivElement>(null);
  useSeen(box, onSeen);
  // The menu opens from the focused button, which takes the focus back when it closes.
  const onMenuKey = onMenu
    ? (event: React.KeyboardEvent<HTMLButtonElement>) => {
        if (!isMenuKey(event)) return;
        event.preventDefault();
        onMenu(event.currentTarget, null);
      }
    : undefined;
  return (
    <div
      ref={box}
      className={active ? 'sb-tile sb-tile-active' : 'sb-tile'}
      data-menu-around
      onContextMenu={
        onMenu
          ? (event) => {
              event.preventDefault();
              onMenu(event.currentTarget, { x: event.clientX, y: event.clientY });
            }
          : undefined
      }
    >
      <button
        type="button"
        className="sb-tile-press"
        aria-label={pressLabel}
        aria-pressed={active ?? false}
        onClick={onPress}
        onKeyDown={onMenuKey}
      >
        <TileFace name={name} image={image} />
        <span className={`sb-tile-name ${NAME_CUT}`} dir="auto">
          {name}
        </span>
        {badge}
      </button>
      {onAdd && addLabel && (
        <button
          type="button"
          className="sb-tile-add"
          aria-label={addLabel}
          title={adding ? undefined : addLabel}
          aria-haspopup="menu"
          aria-expanded={adding}
          onClick={(event) => onAdd(event.currentTarget)}
          onKeyDown={onMenuKey}
        >
          <span aria-hidden="true">+</span>
        </button>
      )}
      {onMenu && menuLabel && (
        <button
          type="button"
          className="sb-tile-menu"
          aria-label={menuLabel}
          aria-haspopup="menu"
          onClick={(event) => onMenu(event.currentTarget, null)}
          onKeyDown={onMenuKey}
        >
          <span aria-hidden="true">⋯</span>
        </button>
      )}
    </div>
  );
}

export function Skeleton({ count }: { count: number }) {
  return (
    <>
      {Array.from({ length: count }, (_, index) => (
        <div key={index} className="sb-tile sb-tile-skeleton" aria-hidden="true" />
      ))}
    </>
  );
}
