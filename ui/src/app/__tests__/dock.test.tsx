// The dock inside the running application: the voice button, the audio menu's keyboard rules,
// the quality menu, the pitch popover, the hear-yourself switch and the soundboard popover; and
// where the focus goes when the frame's menus open and close.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { SELECTED_VOICE_KEY } from '../../services/run-control/run-control';
import { SOUNDBOARD_STORE_KEY } from '../../services/soundboard/store';
import { VOICE_CONFIG_KEY } from '../../services/voice-changer/config';
import { device, IDLE } from '../../services/voice-changer/__tests__/fixture';
import { ACCOUNT_MENU_CLOSE_MS, POPOVER_CLOSE_MS } from '../popover';
import { mountApp } from './fixture';

async function dock(options: Parameters<typeof mountApp>[0] = {}) {
  const ctx = await mountApp(options);
  await ctx.signIn();
  return ctx;
}

const focused = () => document.activeElement?.textContent ?? '';
const key = (name: string) => fireEvent.keyDown(document.activeElement!, { key: name });

describe('the voice button', () => {
  // The label's and the action's cells: the text shown, and every text the cell holds.
  const cells = () =>
    ['.dock-voice-label', '.dock-voice-action'].map((cell) => {
      const texts = [...document.querySelectorAll(`.dock-voice-button ${cell} > .dock-state`)];
      return {
        shown: texts.filter((text) => !text.hasAttribute('aria-hidden')).map((text) => text.textContent),
        all: texts.map((text) => text.textContent),
      };
    });

  it('starts the voice changer and then reads as active with the stop action', async () => {
    const ctx = await dock();
    expect(screen.getByRole('contentinfo').textContent).toContain('Aria');
    fireEvent.click(screen.getByRole('button', { name: 'Voice changer: Start' }));
    await ctx.advance(0);
    expect(ctx.shell.methodCalls('voiceTransformStart')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Voice changer: Stop' })).toBeTruthy();
    expect(cells().map((cell) => cell.shown)).toEqual([['Active'], ['Stop']]);
  });

  it("holds every state's label and action in its cells, so its width never follows the state", async () => {
    const ctx = await dock();
    const labels = ['Selected voice', 'Active', 'Starting…', 'Stopping…'];
    const actions = ['Start', 'Stop', 'Starting…', 'Stopping…', 'Retry'];
    const optimizing = 'Optimizing for your graphics card…';
    const engine = (on: boolean) =>
      act(async () => ctx.shell.emitBackend('quavoraEngineStatus', { phase: 'ready', optimizing: on, updatedAt: 1 }));
    let updatedAt = 10;
    for (const [status, label, action, cut] of [
      [{ state: 'starting' }, 'Starting…', 'Starting…'],
      [{ state: 'running', startedAt: 1 }, 'Active', 'Stop'],
      [{ state: 'stopping' }, 'Stopping…', 'Stopping…'],
      [{ state: 'error', message: 'Engine stopped unexpectedly.' }, 'Selected voice', 'Retry'],
      [{ state: 'idle' }, 'Selected voice', 'Start'],
      // The optimising sentence is longer than any button text: it shows, cut, beside the others.
      [{ state: 'starting' }, optimizing, optimizing, optimizing],
    ] as const) {
      if (cut) await engine(true);
      await act(async () =>
        ctx.shell.emitBackend('voiceTransformStatus', { ...IDLE, ...status, updatedAt: ++updatedAt }),
      );
      const extra = cut ? [cut] : [];
      expect(cells(), status.state).toEqual([
        { shown: [label], all: [...labels, ...extra] },
        { shown: [action], all: [...actions, ...extra] },
      ]);
      // The shown action is the one the button is named after.
      expect(screen.getByRole('button', { name: `Voice changer: ${action}` })).toBeTruthy();
      expect(document.querySelectorAll('.dock-voice-button [data-cut]')).toHaveLength(cut ? 2 : 0);
    }
  });

  it('keeps the focus through start and stop, refusing presses while it works', async () => {
    const gate = () => {
      let open!: () => void;
      return { passed: new Promise<void>((resolve) => (open = resolve)), open: () => open() };
    };
    const starting = gate();
    const stopping = gate();
    const ctx = await dock({
      methods: {
        voiceTransformStart: async () => (
          await starting.passed,
          { ok: true, status: { ...IDLE, state: 'running', startedAt: 1 } }
        ),
        voiceTransformStop: async () => (await stopping.passed, { ok: true, status: IDLE }),
      },
    });
    const button = screen.getByRole('button', { name: 'Voice changer: Start' });
    const stage = () => [
      button.getAttribute('aria-label'),
      button.getAttribute('aria-disabled'),
      document.activeElement === button,
    ];
    button.focus();
    for (const [step, working, done] of [
      [starting, 'Voice changer: Starting…', 'Voice changer: Stop'],
      [stopping, 'Voice changer: Stop', 'Voice changer: Start'],
    ] as const) {
      fireEvent.click(button);
      await ctx.advance(0);
      // Pressed while it works: focus stays on the button, which is not disabled and ignores presses.
      expect(stage()).toEqual([working, 'true', true]);
      expect(button.matches(':disabled')).toBe(false);
      fireEvent.click(button);
      await act(async () => step.open());
      await ctx.advance(0);
      expect(stage()).toEqual([done, 'false', true]);
    }
    expect(ctx.shell.methodCalls('voiceTransformStart')).toHaveLength(1);
    expect(ctx.shell.methodCalls('voiceTransformStop')).toHaveLength(1);
  });
});

describe('the audio menu', () => {
  it('moves with the arrow keys, Home and End, and opens and closes its submenus by key', async () => {
    const ctx = await dock();
    const refreshes = ctx.shell.methodCalls('voiceTransformListAudioDevices').length;
    fireEvent.click(screen.getByRole('button', { name: 'Audio settings' }));
    await ctx.advance(0);
    // Opening refreshes the devices quietly and focuses the first item.
    expect(ctx.shell.methodCalls('voiceTransformListAudioDevices')).toHaveLength(refreshes + 1);
    expect(focused()).toMatch(/^Microphone/);
    key('ArrowUp');
    expect(focused()).toBe('Audio settings');
    key('ArrowDown');
    expect(focused()).toMatch(/^Microphone/);
    key('End');
    expect(focused()).toBe('Audio settings');
    key('Home');
    key('ArrowDown');
    expect(focused()).toMatch(/^Output/);

    key('ArrowRight');
    const outputs = screen.getByRole('menu', { name: 'Output' });
    // The voice changer's outputs first, a divider, then the others; the chosen one has the focus.
    expect(
      within(outputs)
        .getAllByRole('menuitemradio')
        .map((item) => item.textContent),
    ).toEqual(['Voice Changer Output', 'Built-in Audio Analog Stereo', 'Blue Yeti Analog Stereo']);
    expect(within(outputs).getAllByRole('separator')).toHaveLength(1);
    expect(document.activeElement?.getAttribute('aria-checked')).toBe('true');
    const chosen = focused();
    key('ArrowDown');
    key('ArrowDown');
    key('ArrowDown');
    expect(focused()).toBe(chosen);
    // Escape closes the submenu only.
    key('Escape');
    expect(screen.queryByRole('menu', { name: 'Output' })).toBeNull();
    expect(screen.getByRole('menu', { name: 'Audio settings' })).toBeTruthy();
    expect(focused()).toMatch(/^Output/);
    // So does the arrow away from it; choosing a device takes it.
    key('ArrowRight');
    key('ArrowLeft');
    expect(screen.queryByRole('menu', { name: 'Output' })).toBeNull();
    key('ArrowRight');
    fireEvent.click(screen.getByRole('menuitemradio', { name: 'Blue Yeti Analog Stereo' }));
    expect(JSON.parse(ctx.api.loadStoreSync(VOICE_CONFIG_KEY)!)).toMatchObject({
      outputDevice: 'Blue Yeti Analog Stereo',
    });

    // Escape in the menu closes it after its animation, and the chevron has the focus again.
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await ctx.advance(POPOVER_CLOSE_MS);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Audio settings');
  });

  it('leaves out the hear-yourself entries without monitor devices', async () => {
    await dock({
      methods: {
        voiceTransformListAudioDevices: {
          ok: true,
          devices: [device('Mic', 2, 0), device('Voice Changer Output', 0, 2)],
        },
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Audio settings' }));
    await act(async () => undefined);
    const items = within(screen.getByRole('menu'))
      .getAllByRole('menuitem')
      .map((item) => item.textContent);
    expect(items).toEqual([expect.stringMatching(/^Microphone/), expect.stringMatching(/^Output/), 'Audio settings']);
    expect(screen.queryByRole('slider')).toBeNull();
  });
});

describe('the quality menu and the pitch popover', () => {
  it('sets another mode, and only closes for the current one', async () => {
    const ctx = await dock();
    const mode = () => JSON.parse(ctx.api.loadStoreSync(VOICE_CONFIG_KEY) ?? '{}').qualityMode;
    fireEvent.click(screen.getByRole('button', { name: 'Voice quality: Adaptive' }));
    expect(document.activeElement?.getAttribute('aria-checked')).toBe('true');
    const writes = ctx.shell.callsOf('native_save_store').length;
    fireEvent.click(screen.getByRole('menuitemradio', { name: /^Adaptive/ }));
    await ctx.advance(POPOVER_CLOSE_MS);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(ctx.shell.callsOf('native_save_store')).toHaveLength(writes);

    fireEvent.click(screen.getByRole('button', { name: 'Voice quality: Adaptive' }));
    fireEvent.click(screen.getByRole('menuitemradio', { name: /^Low latency/ }));
    await ctx.advance(POPOVER_CLOSE_MS);
    expect(mode()).toBe('low-latency');
    expect(screen.getByRole('button', { name: 'Voice quality: Fast' })).toBeTruthy();
  });

  it('is not offered for the other effects, which sound the same in every mode', async () => {
    await dock({ store: { [SELECTED_VOICE_KEY]: 'fx_robot' } });
    const dockBar = screen.getByRole('contentinfo');
    expect(dockBar.textContent).toContain('Robot');
    expect(within(dockBar).queryByRole('button', { name: /^(Voice quality|Pitch)/ })).toBeNull();
  });

  it('becomes the pitch popover for the pitch effect', async () => {
    const ctx = await dock({ store: { [SELECTED_VOICE_KEY]: 'fx_pitch' } });
    fireEvent.click(screen.getByRole('button', { name: 'Pitch: Your voice' }));
    const slider = screen.getByRole('slider', { name: 'Pitch' });
    fireEvent.change(slider, { target: { value: '-3' } });
    await ctx.advance(0);
    expect(screen.getByRole('button', { name: 'Pitch: \u22123' })).toBeTruthy();
    const sent = ctx.shell.methodCalls('voiceTransformSetEffect').at(-1) as {
      voiceId: string;
      effect: { preset: { chain: unknown[] } };
    };
    expect(sent.voiceId).toBe('fx_pitch');
    expect(sent.effect.preset.chain).toEqual([{ type: 'pitch', semitones: -3 }]);
    fireEvent.click(screen.getByRole('button', { name: 'Reset pitch' }));
    expect(screen.getByRole('button', { name: 'Pitch: Your voice' })).toBeTruthy();
  });
});

describe('the hear-yourself switch', () => {
  it('turns monitoring on through the chosen device, and reads off without any monitor device', async () => {
    await dock();
    const toggle = screen.getByRole('switch', { name: 'Hear yourself' });
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    expect(toggle.textContent).toContain('Through Built-in Audio Analog Stereo');
    expect(toggle.textContent).toContain('On');
  });

  it('shows off while monitoring is on but no monitor device is left', async () => {
    const ctx = await dock({
      store: { [VOICE_CONFIG_KEY]: JSON.stringify({ monitorEnabled: true, monitorDevice: 'Gone' }) },
      methods: { voiceTransformListAudioDevices: { ok: true, devices: [device('Mic', 2, 0)] } },
    });
    await ctx.advance(0);
    expect(screen.getByRole('switch', { name: 'Hear yourself' }).getAttribute('aria-checked')).toBe('false');
  });
});

describe('the soundboard popover', () => {
  const pad = (id: string, name: string, more: object = {}) => ({
    id,
    name,
    path: `/sounds/${id}.mp3`,
    gainDb: 0,
    loop: false,
    mic: 'mix',
    ...more,
  });
  const boards = [
    {
      id: 'starter',
      name: null,
      pads: [
        pad('horn', 'Air horn', { loop: true }),
        pad('pitch', 'Pitch', { voiceId: 'fx_pitch', path: '' }),
        ...Array(13).fill(null),
      ],
    },
    { id: 'board_memes', name: 'Memes', pads: [pad('bruh', 'Bruh'), ...Array(14).fill(null)] },
  ];
  const stored = { state: { boards, activeBoardId: 'starter', starterFilled: true, dockHintSeen: false }, version: 0 };

  it('plays and selects pads, says why a sound did not play, stops all, switches boards and opens the board', async () => {
    let play: object = { ok: false, code: 'engine_outdated' };
    let playing: object[] = [];
    const ctx = await dock({
      store: { [SOUNDBOARD_STORE_KEY]: JSON.stringify(stored) },
      methods: {
        soundboardRequest: ({ path }: { path: string }) => {
          if (path === '/product/sounds/play') return play;
          if (path === '/product/sounds') return { ok: true, playing };
          if (path === '/product/sounds/stop') playing = [];
          return { ok: true };
        },
        soundboardOpenOutput: { ok: true },
        soundboardPreviewOutput: { ok: true },
      },
    });
    // The hint points at the button until the popover opens.
    expect(screen.getByRole('note').textContent).toContain('Your sounds are here.');
    fireEvent.click(within(screen.getByRole('contentinfo')).getByRole('button', { name: 'Sounds' }));
    expect(screen.queryByRole('note')).toBeNull();
    const popover = () => within(screen.getByRole('dialog'));
    expect(
      popover()
        .getAllByRole('button', { pressed: false })
        .map((button) => button.textContent),
    ).toEqual(['Air horn', 'Pitch']);
    expect(popover().getByRole('button', { name: 'Stop all' }).getAttribute('aria-disabled')).toBe('true');

    fireEvent.click(popover().getByRole('button', { name: 'Air horn' }));
    await ctx.advance(0);
    expect(popover().getByRole('status').textContent).toBe('Update the voice engine to play sounds.');
    play = { ok: true, playId: 7 };
    playing = [{ playId: 7, id: 'horn', loop: true, elapsedMs: 0 }];
    fireEvent.click(popover().getByRole('button', { name: 'Air horn' }));
    await ctx.advance(0);
    expect(popover().queryByRole('status')).toBeNull();
    expect(popover().getByRole('button', { name: 'Air horn' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(popover().getByRole('button', { name: 'Stop all' }));
    await ctx.advance(0);
    expect(popover().getByRole('button', { name: 'Air horn' }).getAttribute('aria-pressed')).toBe('false');

    // A voice pad selects its voice and shows pressed while it is selected.
    fireEvent.click(popover().getByRole('button', { name: 'Pitch' }));
    await ctx.advance(0);
    expect(popover().getByRole('button', { name: 'Pitch' }).getAttribute('aria-pressed')).toBe('true');

    fireEvent.click(popover().getByRole('button', { name: 'Starter board' }));
    expect(
      popover()
        .getAllByRole('option')
        .map((row) => row.textContent),
    ).toEqual(['Starter board2 sounds', 'Memes1 sound']);
    fireEvent.click(popover().getByRole('option', { name: /Memes/ }));
    expect(
      popover()
        .getAllByRole('button', { pressed: false })
        .map((button) => button.textContent),
    ).toEqual(['Bruh']);
    fireEvent.click(popover().getByRole('button', { name: 'Open board' }));
    await ctx.advance(POPOVER_CLOSE_MS);
    expect(screen.getByRole('main', { name: 'Sounds' })).toBeTruthy();
    expect(JSON.parse(ctx.api.loadStoreSync(SOUNDBOARD_STORE_KEY)!).state).toMatchObject({
      activeBoardId: 'board_memes',
      dockHintSeen: true,
    });
  });
  it('hides the Sounds tooltip while its popover is open', async () => {
    const ctx = await dock({ store: { [SOUNDBOARD_STORE_KEY]: JSON.stringify(stored) } });
    const sounds = within(screen.getByRole('contentinfo')).getByRole('button', { name: 'Sounds' });
    expect(sounds.getAttribute('data-tip')).toBe('Sounds');
    fireEvent.click(sounds);
    await ctx.advance(0);
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(sounds.hasAttribute('data-tip')).toBe(false);
    key('Escape');
    await ctx.advance(POPOVER_CLOSE_MS);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(sounds.getAttribute('data-tip')).toBe('Sounds');
  });
});

describe("the focus in the frame's menus", () => {
  const dockButton = (name: string | RegExp) => within(screen.getByRole('contentinfo')).getByRole('button', { name });
  // Each menu: its button, what counts as inside, a choice in it, and how long it takes to close.
  const menus: [string, () => HTMLElement, () => HTMLElement, () => HTMLElement, number][] = [
    [
      'audio menu',
      () => dockButton('Audio settings'),
      () => screen.getByRole('menu'),
      () => screen.getByRole('menuitem', { name: 'Audio settings' }),
      POPOVER_CLOSE_MS,
    ],
    [
      'quality menu',
      () => dockButton(/^Voice quality/),
      () => screen.getByRole('menu'),
      () => screen.getByRole('menuitemradio', { name: /^Low latency/ }),
      POPOVER_CLOSE_MS,
    ],
    [
      'sounds popover',
      () => dockButton('Sounds'),
      () => screen.getByRole('dialog'),
      () => screen.getByRole('button', { name: 'Open board' }),
      POPOVER_CLOSE_MS,
    ],
    [
      'account menu',
      () => screen.getByRole('button', { name: /Ada Lovelace/ }),
      () => screen.getByRole('menu'),
      () => screen.getByRole('menuitem', { name: 'Help center' }),
      ACCOUNT_MENU_CLOSE_MS,
    ],
  ];

  it.each(menus)(
    'moves into the %s when it opens, and back to its button after Escape and after a choice',
    async (_, button, inside, choice, closeMs) => {
      const ctx = await dock();
      for (const close of [() => key('Escape'), () => fireEvent.click(choice())]) {
        fireEvent.click(button());
        await ctx.advance(0);
        expect(inside().contains(document.activeElement)).toBe(true);
        close();
        await ctx.advance(closeMs);
        expect(document.activeElement).toBe(button());
      }
    },
  );
});
