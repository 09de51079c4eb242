// Keyboard movement in a card grid: the grid is one tab stop (the current card), the arrow keys
// move the current card, Home and End go to the first and the last. The grid may be windowed:
// a card out of the window is scrolled to, and takes the focus once it is rendered.
import { useLayoutEffect, useRef, useState, type FocusEvent, type KeyboardEvent, type RefObject } from 'react';
import { UNMEASURED_COLUMNS } from './grid-window';

// The index the key moves to from `index` among `count` cells in rows of `columns`, or null for
// a key that does not move. In a right-to-left grid ArrowRight goes to the previous cell. Down
// from a row above a shorter last row goes to the last cell; the edges hold.
export function moveInGrid(key: string, index: number, count: number, columns: number, rtl: boolean): number | null {
  if (count <= 0) return null;
  const width = Math.max(1, columns);
  const last = count - 1;
  const from = Math.max(0, Math.min(last, index));
  switch (key) {
    case 'Home':
      return 0;
    case 'End':
      return last;
    case 'ArrowLeft':
      return Math.max(0, Math.min(last, from + (rtl ? 1 : -1)));
    case 'ArrowRight':
      return Math.max(0, Math.min(last, from + (rtl ? -1 : 1)));
    case 'ArrowUp':
      return from - width >= 0 ? from - width : from;
    case 'ArrowDown':
      if (from + width <= last) return from + width;
      return Math.floor(from / width) < Math.floor(last / width) ? last : from;
    default:
      return null;
  }
}

// The cell's element carries `data-cell` (its index); its first button is what takes the focus.
const CELL = 'data-cell';
const focusTarget = (cell: Element): HTMLElement | null =>
  cell instanceof HTMLButtonElement ? cell : cell.querySelector('button');
const cellIn = (grid: HTMLElement | null, index: number) => grid?.querySelector(`[${CELL}="${index}"]`) ?? null;

const columnsOf = (grid: HTMLElement) =>
  getComputedStyle(grid).gridTemplateColumns.split(' ').filter(Boolean).length || UNMEASURED_COLUMNS;
const isRtl = (grid: HTMLElement) => grid.closest('[dir]')?.getAttribute('dir') === 'rtl';

export interface RovingGrid {
  // The cell whose controls are in the tab order; every other cell's controls have tabIndex -1.
  tabStop: number;
  onKeyDown(event: KeyboardEvent<HTMLElement>): void;
  onFocus(event: FocusEvent<HTMLElement>): void;
}

// `rendered`: the cells in the DOM, [start, end). `scrollRoot` scrolls the grid.
export function useRovingGrid(
  grid: RefObject<HTMLElement | null>,
  scrollRoot: RefObject<HTMLElement | null>,
  count: number,
  rendered: { start: number; end: number },
): RovingGrid {
  const [current, setCurrent] = useState(0);
  // A cell asked for while it was out of the window.
  const pending = useRef<number | null>(null);

  useLayoutEffect(() => {
    if (pending.current === null) return;
    const element = cellIn(grid.current, pending.current);
    if (!element) return;
    pending.current = null;
    focusTarget(element)?.focus();
  }, [grid, rendered.start, rendered.end]);

  const clamped = Math.max(0, Math.min(count - 1, current));
  const tabStop = clamped >= rendered.start && clamped < rendered.end ? clamped : rendered.start;

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const element = grid.current;
    if (!element || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const from = (event.target as HTMLElement).closest(`[${CELL}]`);
    if (!from || !element.contains(from)) return;
    const next = moveInGrid(event.key, Number(from.getAttribute(CELL)), count, columnsOf(element), isRtl(element));
    if (next === null) return;
    event.preventDefault();
    setCurrent(next);
    const target = cellIn(element, next);
    if (target) {
      focusTarget(target)?.focus();
      return;
    }
    // Out of the window: scroll to the cell's row, which renders it; it takes the focus then.
    pending.current = next;
    const root = scrollRoot.current;
    if (!root) return;
    const rows = Math.ceil(count / columnsOf(element));
    const row = Math.floor(next / columnsOf(element));
    const gridTop = element.getBoundingClientRect().top - root.getBoundingClientRect().top + root.scrollTop;
    root.scrollTop = gridTop + (row / Math.max(rows, 1)) * element.scrollHeight - root.clientHeight / 2;
  };

  const onFocus = (event: FocusEvent<HTMLElement>) => {
    const from = (event.target as HTMLElement).closest(`[${CELL}]`);
    if (from) setCurrent(Number(from.getAttribute(CELL)));
  };

  return { tabStop, onKeyDown, onFocus };
}
