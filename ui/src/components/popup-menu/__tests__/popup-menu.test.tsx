import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { PopupMenu } from '../PopupMenu';

afterEach(() => cleanup());

it('keeps the entry the keys moved to focused while its owner renders again, and closes through the newest callback', () => {
  const anchor = document.body.appendChild(document.createElement('button'));
  const entries = [
    { id: 'a', label: 'A' },
    { id: 'b', label: 'B' },
  ];
  // The owner hands a new callback on every render, as an inline arrow does.
  const menu = (onClose: () => void) => (
    <PopupMenu anchor={anchor} label="Add to" entries={entries} onChoose={() => undefined} onClose={onClose} />
  );
  const view = render(menu(() => undefined));
  expect(document.activeElement).toBe(screen.getByRole('menuitem', { name: 'A' }));
  fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
  const close = vi.fn();
  view.rerender(menu(close));
  expect(document.activeElement).toBe(screen.getByRole('menuitem', { name: 'B' }));

  fireEvent.pointerDown(document.body);
  expect(close).toHaveBeenCalledOnce();
  anchor.remove();
});

it('shows check entries as checked or not, and the keys move through them as through the others', () => {
  const anchor = document.body.appendChild(document.createElement('button'));
  const entries = [
    { id: 'on', label: 'On', checked: true },
    { id: 'gone', label: 'Gone', disabled: true },
    'separator' as const,
    { id: 'off', label: 'Off', checked: false },
    { id: 'plain', label: 'Plain' },
  ];
  render(
    <PopupMenu anchor={anchor} label="View" entries={entries} onChoose={() => undefined} onClose={() => undefined} />,
  );
  const on = screen.getByRole('menuitemcheckbox', { name: 'On' });
  expect(on.getAttribute('aria-checked')).toBe('true');
  expect(screen.getByRole('menuitemcheckbox', { name: 'Off' }).getAttribute('aria-checked')).toBe('false');
  expect(screen.getByRole('menuitem', { name: 'Plain' }).hasAttribute('aria-checked')).toBe(false);

  expect(document.activeElement).toBe(on);
  const moves = ['ArrowDown', 'ArrowDown', 'ArrowDown'].map((key) => {
    fireEvent.keyDown(document.activeElement!, { key });
    return document.activeElement?.textContent;
  });
  expect(moves).toEqual(['Off', 'Plain', 'On']);
  anchor.remove();
});
