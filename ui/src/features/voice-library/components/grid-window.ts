// Windowing of a card grid: only the rows in view, and a few beyond, are rendered; padding above
// and below keeps the grid as tall as all its rows, so the scroll area behaves as if every card
// were there. Columns come from the grid's own track list, the row height from the rows rendered.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from 'react';

// Rows rendered beyond each edge of the view.
export const OVERSCAN_ROWS = 2;
// Before the first layout (and where there is none, as in tests): this many columns and rows.
export const UNMEASURED_COLUMNS = 6;
export const UNMEASURED_ROWS = 10;

export interface GridWindow {
  // The cells to render: [start, end).
  start: number;
  end: number;
  // The grid's padding for the rows left out.
  style: CSSProperties;
}

interface Layout {
  columns: number;
  width: number;
  // Height of one row with its gap.
  rowStep: number;
  // The view relative to the grid's top.
  viewTop: number;
  viewHeight: number;
}

export function windowOf(count: number, layout: Layout | null, overscan = OVERSCAN_ROWS): GridWindow {
  if (!layout || layout.rowStep <= 0 || layout.viewHeight <= 0) {
    return { start: 0, end: Math.min(count, UNMEASURED_COLUMNS * UNMEASURED_ROWS), style: {} };
  }
  const { columns, rowStep, viewTop, viewHeight } = layout;
  const rows = Math.ceil(count / columns);
  const first = Math.max(0, Math.min(rows - 1, Math.floor(viewTop / rowStep) - overscan));
  const last = Math.max(first, Math.min(rows - 1, Math.ceil((viewTop + viewHeight) / rowStep) + overscan));
  return {
    start: first * columns,
    end: Math.min(count, (last + 1) * columns),
    style: { paddingBlockStart: first * rowStep, paddingBlockEnd: Math.max(0, rows - 1 - last) * rowStep },
  };
}

const sameLayout = (a: Layout | null, b: Layout | null) =>
  a === b ||
  (a !== null &&
    b !== null &&
    a.columns === b.columns &&
    a.width === b.width &&
    a.rowStep === b.rowStep &&
    a.viewTop === b.viewTop &&
    a.viewHeight === b.viewHeight);

// The window of a grid of `count` cells inside the scroll area `scrollRoot`. The row height is
// measured once per width, so rows of other heights further on do not make the window swing.
export function useGridWindow(
  grid: RefObject<HTMLElement | null>,
  scrollRoot: RefObject<HTMLElement | null>,
  count: number,
): GridWindow {
  const [layout, setLayout] = useState<Layout | null>(null);
  const rendered = useRef({ start: 0, end: 0 });
  // The grid element last measured: a grid shown anew (another tab) is measured again.
  const measuredGrid = useRef<HTMLElement | null>(null);

  const measure = useCallback(() => {
    const element = grid.current;
    const root = scrollRoot.current;
    if (!element || !root) return;
    const style = getComputedStyle(element);
    const columns = style.gridTemplateColumns.split(' ').filter(Boolean).length;
    const gap = Number.parseFloat(style.rowGap) || 0;
    const padding = (Number.parseFloat(style.paddingBlockStart) || 0) + (Number.parseFloat(style.paddingBlockEnd) || 0);
    const renderedRows = Math.ceil((rendered.current.end - rendered.current.start) / Math.max(columns, 1));
    const contentHeight = element.clientHeight - padding;
    if (columns === 0 || renderedRows === 0 || contentHeight <= 0) return;
    measuredGrid.current = element;
    const width = element.clientWidth;
    const viewTop = Math.round(root.getBoundingClientRect().top - element.getBoundingClientRect().top);
    setLayout((previous) => {
      const rowStep =
        previous && previous.columns === columns && previous.width === width
          ? previous.rowStep
          : Math.round(((contentHeight + gap) / renderedRows) * 100) / 100;
      const next: Layout = { columns, width, rowStep, viewTop, viewHeight: root.clientHeight };
      return sameLayout(previous, next) ? previous : next;
    });
  }, [grid, scrollRoot]);

  const cells = windowOf(count, layout);
  rendered.current = { start: cells.start, end: cells.end };

  // Measured before a grid's first paint with cards; then on scrolling and resizing only (each
  // measurement lays the page out).
  useLayoutEffect(() => {
    if (grid.current !== measuredGrid.current) measure();
  });

  // The grid spans the scroll area, so the area's size and scrolling are what move the window.
  useEffect(() => {
    const root = scrollRoot.current;
    if (!root) return;
    let frame = 0;
    const later = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        measure();
      });
    };
    root.addEventListener('scroll', later, { passive: true });
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(later);
    observer?.observe(root);
    return () => {
      root.removeEventListener('scroll', later);
      observer?.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [scrollRoot, measure]);

  return cells;
}
