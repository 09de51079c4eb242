import { describe, expect, it } from 'vitest';
import {
  acceleratorFromKey,
  compactAccelerator,
  displayAccelerator,
  sameAccelerator,
  withCommandOrControl,
  type KeyPress,
} from '../accelerator';

const press = (code: string, held: string = ''): KeyPress => ({
  code,
  ctrlKey: held.includes('c'),
  altKey: held.includes('a'),
  shiftKey: held.includes('s'),
  metaKey: held.includes('m'),
});

describe('recording a key press', () => {
  it.each([
    [press('KeyV', 'cs'), 'Control+Shift+KeyV', 'Ctrl + Shift + V', '⌃ Control + ⇧ Shift + V'],
    [press('Digit1', 's'), 'Shift+Digit1', 'Shift + 1', '⇧ Shift + 1'],
    [press('F5'), 'F5', 'F5', 'F5'],
    [press('Space', 'c'), 'Control+Space', 'Ctrl + Space', '⌃ Control + Space'],
    [press('Numpad7', 'a'), 'Alt+Numpad7', 'Alt + Num 7', '⌥ Option + Num 7'],
    [press('Slash', 'cm'), 'Control+Super+Slash', 'Ctrl + Super + /', '⌃ Control + ⌘ Command + /'],
    [
      press('ArrowUp', 'mascm'),
      'Control+Alt+Shift+Super+ArrowUp',
      'Ctrl + Alt + Shift + Super + ↑',
      '⌃ Control + ⌥ Option + ⇧ Shift + ⌘ Command + ↑',
    ],
    [press('BracketLeft'), 'BracketLeft', '[', '['],
    [press('Backquote', 'c'), 'Control+Backquote', 'Ctrl + `', '⌃ Control + `'],
  ])('%o records %s', (key, accelerator, linux, mac) => {
    expect(acceleratorFromKey(key)).toBe(accelerator);
    expect(displayAccelerator(accelerator, 'linux')).toBe(linux);
    expect(displayAccelerator(accelerator, 'mac')).toBe(mac);
  });

  it.each([
    ['a modifier alone', press('ShiftLeft', 's')],
    ['the other Control', press('ControlRight', 'c')],
    ['the Super key', press('MetaLeft', 'm')],
    ['a key without a code', press('', 'c')],
    ['an unidentified key', press('Unidentified', 'c')],
    ['a press that composes text', { ...press('KeyA'), isComposing: true }],
  ])('refuses %s', (_, key) => {
    expect(acceleratorFromKey(key)).toBeNull();
  });
});

describe('accelerator texts', () => {
  it('reads CommandOrControl as the platform command key, shown as Win on Windows', () => {
    expect(displayAccelerator('CommandOrControl+Shift+V', 'linux')).toBe('Ctrl + Shift + V');
    expect(displayAccelerator('CommandOrControl+Shift+V', 'mac')).toBe('⇧ Shift + ⌘ Command + V');
    expect(displayAccelerator('Super+KeyK', 'windows')).toBe('Win + K');
    expect(compactAccelerator('CommandOrControl+Alt+KeyK', 'mac')).toBe('⌥⌘K');
  });

  it('writes the platform command key of a recording as CommandOrControl', () => {
    expect(withCommandOrControl('Control+Shift+KeyV', 'linux')).toBe('CommandOrControl+Shift+KeyV');
    expect(withCommandOrControl('Control+Super+KeyV', 'mac')).toBe('Control+CommandOrControl+KeyV');
  });

  it.each([
    ['Control+Shift+KeyV', ' shift + control + keyv ', true],
    ['CommandOrControl+Shift+V', 'Control+Shift+KeyV', true],
    ['Ctrl+1', 'Control+Digit1', true],
    ['Control+Shift+KeyV', 'Control+KeyV', false],
    ['Control+KeyV', 'Alt+KeyV', false],
  ])('%s and %s are the same: %s', (a, b, same) => {
    expect(sameAccelerator(a, b, 'linux')).toBe(same);
  });
});
