// The shell's small rules: the route table, the voice button's states, the pitch text, where
// submenus and the account menu go, the logo's press count, the developer shortcut and the
// soundboard's devices.
import { describe, expect, it } from 'vitest';
import { shiftInside } from '../frame/AccountMenu';
import { isDevShortcut } from '../frame/Frame';
import { pressCounter } from '../frame/Sidebar';
import { submenuPlacement } from '../dock/AudioMenu';
import { pitchText, SIZING_ACTIONS, SIZING_LABELS, voiceButtonView, type VoiceButtonInput } from '../dock/voice-button';
import { soundboardDevices } from '../main-view/use-main-services';
import { matchRoute, redirectFor, screenName } from '../routes';

const at = (path: string) => ({ path, search: '', hash: '' });

describe('the route table', () => {
  it.each([
    ['/my-voices', false, '/?tab=my-voices'],
    ['/soundboard', false, '/sounds'],
    ['/lab', false, '/lab/quavora-vc'],
    ['/lab/quavora-vc', false, '/'],
    ['/dev', false, '/'],
    ['/dev', true, null],
    ['/settings', false, null],
  ])('%s (developer %s) leads to %s', (path, developer, target) => {
    expect(redirectFor(at(path), developer)).toBe(target);
  });

  it('shows a screen for the known paths and answers "not found" for the others', () => {
    expect(['/', '/voice-library', '/sounds', '/settings', '/dev'].map((path) => matchRoute(path))).toEqual([
      { screen: 'library' },
      { screen: 'library' },
      { screen: 'sounds' },
      { screen: 'settings' },
      { screen: 'dev' },
    ]);
    expect(matchRoute('/nowhere')).toEqual({ notFound: true });
  });

  it.each([
    ['/', 'voice_library'],
    ['/voice-library', 'voice_library'],
    ['/settings', 'settings'],
    ['/dev', 'dev'],
    ['/lab', 'quavora_vc_lab'],
    ['/lab/quavora-vc', 'quavora_vc_lab'],
    ['/sounds', '/sounds'],
  ])('counts %s as %s', (path, name) => expect(screenName(path)).toBe(name));
});

describe('the voice button', () => {
  const idle: VoiceButtonInput = {
    state: 'idle',
    busy: false,
    optimizing: false,
    hasVoice: true,
    canStart: true,
    canStop: false,
  };
  const views: [string, Partial<VoiceButtonInput>, string, string, boolean][] = [
    ['idle', {}, 'voice.selected', 'dock.start', false],
    ['idle without a voice', { hasVoice: false }, 'voice.selected', 'dock.start', true],
    ['idle, not allowed to start', { canStart: false }, 'voice.selected', 'dock.start', true],
    ['idle while the controller is busy', { busy: true }, 'voice.selected', 'dock.start', true],
    ['starting', { state: 'starting', canStart: false }, 'dock.starting', 'dock.starting', true],
    [
      'starting while optimising',
      { state: 'starting', optimizing: true },
      'engine.optimizing',
      'engine.optimizing',
      true,
    ],
    ['running', { state: 'running', canStart: false, canStop: true }, 'dock.active', 'dock.stop', false],
    [
      'running, not allowed to stop',
      { state: 'running', canStart: false, canStop: false },
      'dock.active',
      'dock.stop',
      true,
    ],
    [
      'running while optimising',
      { state: 'running', optimizing: true, canStop: true },
      'dock.active',
      'dock.stop',
      false,
    ],
    ['stopping', { state: 'stopping', canStop: true }, 'dock.stopping', 'dock.stopping', true],
    ['after an error', { state: 'error' }, 'voice.selected', 'dock.retry', false],
    ['after an error without a voice', { state: 'error', hasVoice: false }, 'voice.selected', 'dock.retry', true],
  ];
  it.each(views)('%s', (_name, input, label, action, disabled) => {
    expect(voiceButtonView({ ...idle, ...input })).toEqual({ label, action, disabled });
  });

  it('takes its width from every label and action it shows but the optimising sentence', () => {
    const unsized = views
      .map(([, input]) => voiceButtonView({ ...idle, ...input }))
      .flatMap(({ label, action }) => [
        ...(SIZING_LABELS.includes(label) ? [] : [label]),
        ...(SIZING_ACTIONS.includes(action) ? [] : [action]),
      ]);
    expect(new Set(unsized)).toEqual(new Set(['engine.optimizing']));
  });

  it('writes the pitch with a plus sign, the minus sign U+2212, or "Your voice" at 0', () => {
    expect([12, 3, 0, -3, -12].map((value) => pitchText(value, 'Your voice'))).toEqual([
      '+12',
      '+3',
      'Your voice',
      '\u22123',
      '\u221212',
    ]);
  });
});

describe('placement', () => {
  it.each([
    // Fits beside its item.
    [
      { itemTop: 300, menuBottom: 600, windowHeight: 750, contentHeight: 120 },
      { top: 300, maxHeight: 260 },
    ],
    // Moved up to end with the menu.
    [
      { itemTop: 500, menuBottom: 600, windowHeight: 750, contentHeight: 200 },
      { top: 400, maxHeight: 260 },
    ],
    // At most 260 px high.
    [
      { itemTop: 500, menuBottom: 600, windowHeight: 750, contentHeight: 900 },
      { top: 340, maxHeight: 260 },
    ],
    // A menu that reaches lower than 8 px above the window's bottom.
    [
      { itemTop: 500, menuBottom: 548, windowHeight: 550, contentHeight: 100 },
      { top: 442, maxHeight: 260 },
    ],
    // A low window: the height less 16 px.
    [
      { itemTop: 40, menuBottom: 192, windowHeight: 200, contentHeight: 400 },
      { top: 8, maxHeight: 184 },
    ],
  ])('a submenu %j goes to %j', (input, place) => expect(submenuPlacement(input)).toEqual(place));

  it.each([
    [10, 200, 900, 0],
    [2, 200, 900, 6],
    [700, 896, 900, -4],
    [-50, 1000, 900, 58],
  ])('a box from %d to %d in %d px moves by %d to stay 8 px inside', (start, end, size, shift) => {
    expect(shiftInside(start, end, size)).toBe(shift);
  });
});

describe('the logo', () => {
  it.each<[string, number[], boolean]>([
    ['five quick presses', [0, 700, 700, 700, 700], true],
    ['four quick presses, a pause and one more', [0, 500, 500, 500, 801], false],
    ['a slow press restarts the count', [0, 900, 100, 100, 100, 100], true],
  ])('%s save the logs: %s', (_name, gaps, saved) => {
    let now = 0;
    const press = pressCounter(() => now);
    const answers = gaps.map((gap) => {
      now += gap;
      return press();
    });
    expect(answers.at(-1)).toBe(saved);
    expect(answers.slice(0, -1)).not.toContain(true);
  });
});

describe('the developer shortcut', () => {
  const key = (init: KeyboardEventInit) => new KeyboardEvent('keydown', { key: 'd', code: 'KeyD', ...init });
  it.each<[string, KeyboardEventInit, 'mac' | 'linux', boolean]>([
    ['Ctrl+D', { ctrlKey: true }, 'linux', true],
    ['Cmd+D on macOS', { metaKey: true }, 'mac', true],
    ['Ctrl+D on macOS', { ctrlKey: true }, 'mac', false],
    ['Ctrl+Shift+D', { ctrlKey: true, shiftKey: true }, 'linux', false],
    ['Ctrl+Alt+D', { ctrlKey: true, altKey: true }, 'linux', false],
    ['Ctrl+Super+D', { ctrlKey: true, metaKey: true }, 'linux', false],
    ['a held Ctrl+D', { ctrlKey: true, repeat: true }, 'linux', false],
    ['Ctrl+D while composing', { ctrlKey: true, isComposing: true }, 'linux', false],
    ['plain D', {}, 'linux', false],
  ])('%s', (_name, init, platform, opens) => expect(isDevShortcut(key(init), platform)).toBe(opens));
});

describe("the soundboard's devices", () => {
  it.each([
    [
      { outputDevice: 'Out', monitorDevice: 'Phones', monitorEnabled: true },
      { output: 'Out', monitor: 'Phones', headphones: 'Phones' },
    ],
    [
      { outputDevice: 'Out', monitorDevice: 'Phones', monitorEnabled: false },
      { output: 'Out', monitor: null, headphones: 'Phones' },
    ],
    [
      { outputDevice: ' ', monitorDevice: '', monitorEnabled: true },
      { output: null, monitor: null, headphones: null },
    ],
  ])('follow the voice configuration %o', (config, devices) => {
    expect(soundboardDevices(config)).toEqual(devices);
  });
});
