// Accelerator texts: what a key press records ("Control+Shift+KeyV"), how two accelerators are
// compared, and how one is shown to the user on each desktop.
import { commandOrControl, currentPlatform, type Platform } from '../../lib/platform/platform';

export type Modifier = 'Control' | 'Alt' | 'Shift' | 'Super';

// The order modifiers are written and shown in.
export const MODIFIERS: readonly Modifier[] = ['Control', 'Alt', 'Shift', 'Super'];

// The parts of a key event a recording reads.
export interface KeyPress {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  isComposing?: boolean;
}

const MODIFIER_KEYS = new Set([
  'ControlLeft',
  'ControlRight',
  'AltLeft',
  'AltRight',
  'ShiftLeft',
  'ShiftRight',
  'MetaLeft',
  'MetaRight',
  'OSLeft',
  'OSRight',
  'Fn',
  'FnLock',
  'AltGraph',
]);

// The accelerator a key press forms: the modifiers held, then the key's physical code. None for
// a modifier alone, a key without a code, or a press that composes text.
export function acceleratorFromKey(press: KeyPress): string | null {
  const { code } = press;
  if (press.isComposing || !code || code === 'Unidentified' || MODIFIER_KEYS.has(code)) return null;
  const held: Record<Modifier, boolean> = {
    Control: press.ctrlKey,
    Alt: press.altKey,
    Shift: press.shiftKey,
    Super: press.metaKey,
  };
  return [...MODIFIERS.filter((modifier) => held[modifier]), code].join('+');
}

const WORDS: Readonly<Record<string, Modifier | 'CommandOrControl'>> = {
  ctrl: 'Control',
  control: 'Control',
  alt: 'Alt',
  option: 'Alt',
  shift: 'Shift',
  meta: 'Super',
  super: 'Super',
  cmd: 'Super',
  command: 'Super',
  cmdorctrl: 'CommandOrControl',
  cmdorcontrol: 'CommandOrControl',
  commandorctrl: 'CommandOrControl',
  commandorcontrol: 'CommandOrControl',
};

export interface AcceleratorParts {
  modifiers: Modifier[];
  key: string;
}

// The modifiers (in display order, each once) and the key of an accelerator, with the
// "…OrControl" words read for the platform. The key is the last part that is no modifier word.
export function acceleratorParts(accelerator: string, platform: Platform = currentPlatform()): AcceleratorParts {
  const held = new Set<Modifier>();
  let key = '';
  for (const part of accelerator.split('+').map((text) => text.trim())) {
    if (part === '') continue;
    const word = WORDS[part.toLowerCase()];
    if (word === 'CommandOrControl') held.add(commandOrControl(platform) === 'Super' ? 'Super' : 'Control');
    else if (word) held.add(word);
    else key = part;
  }
  return { modifiers: MODIFIERS.filter((modifier) => held.has(modifier)), key };
}

// A single letter or digit names the same key as its code.
function keyCode(key: string): string {
  if (/^[a-z]$/i.test(key)) return `Key${key.toUpperCase()}`;
  if (/^[0-9]$/.test(key)) return `Digit${key}`;
  return key;
}

// The parts that decide what an accelerator fires on, trimmed, upper-cased and sorted. The
// modifier words and the single-character keys are read first, so "CommandOrControl+Shift+V"
// and "Control+Shift+KeyV" are one accelerator on a desktop where the command key is Control.
function comparable(accelerator: string, platform: Platform): string {
  const { modifiers, key } = acceleratorParts(accelerator, platform);
  return [...modifiers, keyCode(key)]
    .map((part) => part.trim().toUpperCase())
    .sort()
    .join('+');
}

export function sameAccelerator(a: string, b: string, platform: Platform = currentPlatform()): boolean {
  return comparable(a, platform) === comparable(b, platform);
}

// The platform's command key written as CommandOrControl, as the voice-changer toggle of the
// settings keeps it.
export function withCommandOrControl(accelerator: string, platform: Platform = currentPlatform()): string {
  const { modifiers, key } = acceleratorParts(accelerator, platform);
  const command = commandOrControl(platform) === 'Super' ? 'Super' : 'Control';
  return [...modifiers.map((modifier) => (modifier === command ? 'CommandOrControl' : modifier)), key].join('+');
}

const KEY_CHARACTERS: Readonly<Record<string, string>> = {
  Backquote: '`',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
  ArrowUp: '↑',
  ArrowDown: '↓',
  ArrowLeft: '←',
  ArrowRight: '→',
};

// "KeyV" → "V", "Digit1" → "1", "Numpad7" → "Num 7", "Slash" → "/".
export function keyLabel(key: string): string {
  const character = KEY_CHARACTERS[key];
  if (character) return character;
  if (/^Key[A-Z]$/.test(key)) return key.slice(3);
  if (/^Digit[0-9]$/.test(key)) return key.slice(5);
  if (key.startsWith('Numpad') && key.length > 6) return `Num ${key.slice(6)}`;
  return key;
}

const MAC_SYMBOLS: Readonly<Record<Modifier, string>> = { Control: '⌃', Alt: '⌥', Shift: '⇧', Super: '⌘' };

const MODIFIER_NAMES: Readonly<Record<Platform, Readonly<Record<Modifier, string>>>> = {
  mac: { Control: '⌃ Control', Alt: '⌥ Option', Shift: '⇧ Shift', Super: '⌘ Command' },
  windows: { Control: 'Ctrl', Alt: 'Alt', Shift: 'Shift', Super: 'Win' },
  linux: { Control: 'Ctrl', Alt: 'Alt', Shift: 'Shift', Super: 'Super' },
};

// The accelerator as the recording field shows it: "Ctrl + Shift + V" ("⌃ Control + ⇧ Shift + V"
// on macOS).
export function displayAccelerator(accelerator: string, platform: Platform = currentPlatform()): string {
  const { modifiers, key } = acceleratorParts(accelerator, platform);
  const names = MODIFIER_NAMES[platform];
  return [...modifiers.map((modifier) => names[modifier]), keyLabel(key)].filter(Boolean).join(' + ');
}

// The compact macOS form: the symbols and the key without separators ("⌃⇧V").
export function compactAccelerator(accelerator: string, platform: Platform = currentPlatform()): string {
  const { modifiers, key } = acceleratorParts(accelerator, platform);
  if (platform !== 'mac') return displayAccelerator(accelerator, platform);
  return modifiers.map((modifier) => MAC_SYMBOLS[modifier]).join('') + keyLabel(key);
}
