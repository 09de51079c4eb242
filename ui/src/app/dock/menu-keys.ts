// Keyboard movement in the frame's menus: up and down move with wrap-around, Home and End jump.

// Moves the focus among `items` for `key`; answers whether the key was one of these.
export function moveFocus(items: readonly HTMLElement[], key: string): boolean {
  if (items.length === 0) return false;
  const at = items.findIndex((item) => item === document.activeElement);
  const last = items.length - 1;
  let next: number;
  if (key === 'ArrowDown') next = at < 0 || at === last ? 0 : at + 1;
  else if (key === 'ArrowUp') next = at <= 0 ? last : at - 1;
  else if (key === 'Home') next = 0;
  else if (key === 'End') next = last;
  else return false;
  items[next]?.focus();
  return true;
}

// The items marked `data-menu-item={name}` inside `menu` that are not disabled, in document order.
export function menuItems(menu: HTMLElement | null, name: string): HTMLElement[] {
  if (!menu) return [];
  return [...menu.querySelectorAll<HTMLElement>(`[data-menu-item="${name}"]`)].filter(
    (item) => item.getAttribute('aria-disabled') !== 'true',
  );
}

// The arrow key that points toward the inline end of `element` (right, or left right to left).
export function towardEnd(element: Element): 'ArrowRight' | 'ArrowLeft' {
  return getComputedStyle(element).direction === 'rtl' ? 'ArrowLeft' : 'ArrowRight';
}
