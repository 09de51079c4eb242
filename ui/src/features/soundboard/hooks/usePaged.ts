// Long lists show 120 entries, and 120 more whenever the sentinel after them comes within
// 1,200 px of the scroll area's bottom.
import { useEffect, useRef, useState } from 'react';
import { PAGE_SIZE, SENTINEL_MARGIN_PX } from '../state/tiles';

export function usePaged<T>(
  items: readonly T[],
  resetKey: unknown,
): { shown: readonly T[]; sentinel: React.RefObject<HTMLDivElement | null> } {
  const [count, setCount] = useState(PAGE_SIZE);
  const sentinel = useRef<HTMLDivElement>(null);
  useEffect(() => setCount(PAGE_SIZE), [resetKey]);
  useNearEnd(sentinel, count < items.length, () => setCount((value) => value + PAGE_SIZE));
  return { shown: items.slice(0, count), sentinel };
}

// Calls `more` whenever the element comes within the margin of the visible area.
export function useNearEnd(element: React.RefObject<HTMLElement | null>, active: boolean, more: () => void): void {
  const call = useRef(more);
  call.current = more;
  useEffect(() => {
    const target = element.current;
    if (!active || !target || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(
      (entries) => entries.some((entry) => entry.isIntersecting) && call.current(),
      {
        rootMargin: `0px 0px ${SENTINEL_MARGIN_PX}px 0px`,
      },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [element, active]);
}
