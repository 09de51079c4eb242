// The voice grid's element and what keeps it usable at any size: the window of cells rendered,
// the roving focus over them, and the cards gliding to their new places when the columns change.
import { useEffect, useRef, type RefObject } from 'react';
import { useRovingGrid } from '../components/grid-keys';
import { useGridWindow } from '../components/grid-window';
import { reducedMotion } from './reduced-motion';

export const COLUMN_MOVE_MS = 420;

// Cards that change columns when the grid is resized glide to their new places. `shown`: whether
// the grid is there (it is not on the community tab).
function useColumnMoves(grid: RefObject<HTMLDivElement | null>, shown: boolean): void {
  useEffect(() => {
    const element = grid.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    let columns = -1;
    let places = new Map<Element, DOMRect>();
    const measure = () =>
      new Map([...element.children].map((child) => [child, child.getBoundingClientRect()] as const));
    const observer = new ResizeObserver(() => {
      const count = getComputedStyle(element).gridTemplateColumns.split(' ').filter(Boolean).length;
      const next = measure();
      if (columns !== -1 && count !== columns && !reducedMotion()) {
        for (const [child, place] of next) {
          const before = places.get(child);
          if (!before || typeof (child as HTMLElement).animate !== 'function') continue;
          const dx = before.left - place.left;
          const dy = before.top - place.top;
          if (dx === 0 && dy === 0) continue;
          (child as HTMLElement).animate([{ transform: `translate(${dx}px, ${dy}px)` }, { transform: 'none' }], {
            duration: COLUMN_MOVE_MS,
            easing: 'cubic-bezier(0.2, 0, 0, 1)',
          });
        }
      }
      columns = count;
      places = next;
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [grid, shown]);
}

// `count`: the grid's cells; `shown`: whether the grid is there.
export function useVoiceGrid(scrollArea: RefObject<HTMLDivElement | null>, count: number, shown: boolean) {
  const grid = useRef<HTMLDivElement>(null);
  useColumnMoves(grid, shown);
  const cells = useGridWindow(grid, scrollArea, count);
  const roving = useRovingGrid(grid, scrollArea, count, cells);
  return { grid, cells, roving };
}

export type VoiceGrid = ReturnType<typeof useVoiceGrid>;
