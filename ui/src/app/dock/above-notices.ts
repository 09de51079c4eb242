// The dock's popovers open above the notices strip, whose height the notices keep in
// --notices-block-size. A popover takes that height once, when it opens, and keeps it on its own
// element: it opens clear of the notices standing then and does not move while they come and go
// (the default-microphone notice leaves a few seconds into a run), so a press meant for one of its
// items lands there.
import { useLayoutEffect, type RefObject } from 'react';

export function useKeptAboveNotices(popover: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const element = popover.current;
    if (!element) return;
    const notices = getComputedStyle(element).getPropertyValue('--notices-block-size').trim();
    element.style.setProperty('--notices-block-size', notices || '0px');
  }, [popover]);
}
