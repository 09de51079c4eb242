// The settings screen inside the running application, over the main view's soundboard: its
// volumes, the mature-sounds switch, the stop-all key and the pads' keys.
import { fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { SOUNDBOARD_STORE_KEY } from '../../services/soundboard/store';
import { mountApp } from './fixture';

const pad = (id: string, name: string, hotkey?: string) => ({
  id,
  name,
  path: `/sounds/${id}.mp3`,
  gainDb: 0,
  loop: false,
  mic: 'mix',
  ...(hotkey ? { hotkey } : {}),
});
const boards = [
  // Drum wants Air horn's key; Bruh holds the stop-all key.
  {
    id: 'starter',
    name: null,
    pads: [pad('horn', 'Air horn', 'F6'), pad('bell', 'Bell'), pad('drum', 'Drum', 'F6'), ...Array(12).fill(null)],
  },
  { id: 'board_memes', name: 'Memes', pads: [pad('bruh', 'Bruh', 'Control+Period'), ...Array(14).fill(null)] },
  { id: 'board_quiet', name: 'Quiet', pads: [pad('hush', 'Hush'), ...Array(14).fill(null)] },
];
const stored = {
  state: {
    boards,
    activeBoardId: 'starter',
    starterFilled: true,
    micVolume: 0.5,
    monitorVolume: 0.8,
    stopHotkey: 'Control+Period',
  },
  version: 0,
};

async function settings() {
  const ctx = await mountApp({
    store: { [SOUNDBOARD_STORE_KEY]: JSON.stringify(stored) },
    methods: { soundboardRequest: { ok: true, playing: [] } },
    commands: {
      key_listener_status: { available: true, canRequest: false, restartNeeded: false, error: null },
      set_key_shortcut: null,
      request_key_listener_access: true,
    },
  });
  await ctx.signIn();
  fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
  await ctx.advance(0);
  const main = within(screen.getByRole('main', { name: 'Settings' }));
  const tab = async (name: string) => {
    fireEvent.click(main.getByRole('tab', { name }));
    await ctx.advance(0);
  };
  const soundboard = () => JSON.parse(ctx.api.loadStoreSync(SOUNDBOARD_STORE_KEY)!).state;
  return { ...ctx, main, tab, soundboard };
}

describe('the soundboard on the settings screen', () => {
  it('sets the soundboard volumes in the store and the engine, and the mature-sounds choice', async () => {
    const { main, tab, shell, advance, soundboard, named } = await settings();
    await tab('Audio');
    const sliders = () =>
      main.getAllByRole('slider', { name: 'Volume for Sounds' }).map((slider) => slider as HTMLInputElement);
    expect(sliders().map((slider) => slider.value)).toEqual(['0.5', '0.8']);
    const volumes = () =>
      shell
        .methodCalls('soundboardRequest')
        .filter((call) => (call as { path: string }).path === '/product/sounds/volume');
    fireEvent.change(sliders()[0]!, { target: { value: '1.2' } });
    await advance(0);
    fireEvent.change(sliders()[1]!, { target: { value: '0.3' } });
    await advance(0);
    expect(sliders().map((slider) => slider.value)).toEqual(['1.2', '0.3']);
    expect(volumes().slice(-2)).toEqual([
      { path: '/product/sounds/volume', body: { mic: 1.2, monitor: 0.8 } },
      { path: '/product/sounds/volume', body: { mic: 1.2, monitor: 0.3 } },
    ]);
    expect(soundboard()).toMatchObject({ micVolume: 1.2, monitorVolume: 0.3 });

    // Not asked yet reads as off.
    await tab('General');
    const mature = main.getByRole('switch', { name: /^Show mature sounds/ });
    expect(mature.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(mature);
    await advance(0);
    expect(mature.getAttribute('aria-checked')).toBe('true');
    expect(soundboard().showMature).toBe(true);
    expect(named('setting_changed').at(-1)).toEqual({ setting: 'showMatureSounds', value: 'true' });
  });

  it('shows the stop-all key and the pads’ keys with the registry’s answers, and changes them', async () => {
    const { main, tab, advance, soundboard } = await settings();
    await tab('Shortcuts');
    const stopAll = () => main.getByRole('button', { name: /^Stop all sounds:/ });
    expect(stopAll().textContent).toBe('Ctrl + .');
    const stopRow = () => within(stopAll().closest<HTMLElement>('.shortcut-field')!);
    expect(stopRow().getByRole('alert').textContent).toBe('This shortcut is already used in Quavora Live.');
    fireEvent.click(stopAll());
    fireEvent.keyDown(stopAll(), { code: 'F9' });
    await advance(0);
    expect(stopAll().textContent).toBe('F9');
    expect(soundboard().stopHotkey).toBe('F9');
    expect(stopRow().queryByRole('alert')).toBeNull();

    await tab('My shortcuts');
    const sections = main.getAllByRole('heading').map((heading) => heading.textContent);
    expect(sections).toEqual(expect.arrayContaining(['Starter board', 'Memes']));
    expect(sections).not.toContain('Quiet');
    const fields = () =>
      main
        .getAllByRole('button', { name: /^(Air horn|Bell|Drum|Bruh|Hush):/ })
        .map((field) => field.getAttribute('aria-label'));
    expect(fields()).toEqual(['Air horn: F6', 'Drum: F6', 'Bruh: Ctrl + .']);
    expect(main.getAllByRole('alert').map((alert) => alert.textContent)).toEqual([
      'This shortcut is already used in Quavora Live.',
    ]);

    fireEvent.click(main.getAllByRole('button', { name: 'Remove shortcut' })[0]!);
    await advance(0);
    expect(fields()).toEqual(['Drum: F6', 'Bruh: Ctrl + .']);
    expect(soundboard().boards[0].pads[0].hotkey).toBeUndefined();
  });
});
