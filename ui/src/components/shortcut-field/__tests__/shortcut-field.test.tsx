import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ShortcutField } from '../ShortcutField';

afterEach(cleanup);

function setUp(value: string | null = null, problem: 'taken' | 'in_use' | null = null) {
  const resume = vi.fn();
  const registry = { suspend: vi.fn(() => resume), requestOnce: vi.fn(async () => undefined) };
  const onChange = vi.fn();
  const pageKeys = vi.fn();
  document.addEventListener('keydown', pageKeys);
  const view = render(
    <ShortcutField
      label="Turn on"
      value={value}
      problem={problem}
      onChange={onChange}
      registry={registry}
      platform="linux"
    />,
  );
  const field = () => screen.getByRole('button', { name: /^Turn on:/ });
  const key = (code: string, held: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(field(), { code, ...held });
  return { view, registry, resume, onChange, pageKeys, field, key };
}

describe('the shortcut field', () => {
  it('records a key press while the page’s shortcuts are suspended', () => {
    const { registry, resume, onChange, pageKeys, field, key } = setUp();
    expect(field().textContent).toBe('Set shortcut');
    fireEvent.click(field());
    expect(field().textContent).toBe('Press keys…');
    expect(registry.suspend).toHaveBeenCalledTimes(1);

    key('ShiftLeft', { shiftKey: true });
    expect(onChange).not.toHaveBeenCalled();
    key('KeyK', { ctrlKey: true, altKey: true });
    expect(onChange).toHaveBeenCalledWith('Control+Alt+KeyK');
    expect(registry.requestOnce).toHaveBeenCalledTimes(1);
    expect(resume).toHaveBeenCalledTimes(1);
    // The field took the presses: the page never saw them.
    expect(pageKeys).not.toHaveBeenCalled();
  });

  it('stops without a change on Escape or when it or the window loses focus', () => {
    const { onChange, resume, field, key } = setUp('Control+Shift+KeyV');
    expect(field().textContent).toBe('Ctrl + Shift + V');
    fireEvent.click(field());
    key('Escape');
    expect(field().textContent).toBe('Ctrl + Shift + V');
    fireEvent.click(field());
    fireEvent.blur(field());
    // The window losing focus (closed, or another window picked) ends it too.
    fireEvent.click(field());
    fireEvent.blur(window);
    expect(field().textContent).toBe('Ctrl + Shift + V');
    expect(resume).toHaveBeenCalledTimes(3);
    // Escape with Control is a shortcut like any other.
    fireEvent.click(field());
    key('Escape', { ctrlKey: true });
    expect(onChange).toHaveBeenCalledWith('Control+Escape');
  });

  it.each([
    ['taken', 'Another app uses this shortcut. Pick another one.'],
    ['in_use', 'This shortcut is already used in Quavora Live.'],
  ] as const)('shows the %s problem and clears with the remove button', (problem, text) => {
    const { onChange } = setUp('F5', problem);
    expect(screen.getByRole('alert').textContent).toBe(text);
    fireEvent.click(screen.getByRole('button', { name: 'Remove shortcut' }));
    expect(onChange).toHaveBeenCalledWith(null);
  });
});
