import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AFFILIATE_URL } from '../../../config/site';
import { fail } from '../../../testing/fake-shell';
import { PENDING_RESTART_KEY } from '../../../services/virtual-mic/setup';
import { flush, mountSettings, VIRTUAL_MIC } from './fixture';

// Each test mounts the whole screen over the bridge and the controller, some of them twice; on a
// loaded machine that takes longer than the default limit.
vi.setConfig({ testTimeout: 30_000 });

let tearDown: (() => Promise<void>) | undefined;
afterEach(async () => {
  await tearDown?.();
  tearDown = undefined;
  cleanup();
});

async function open(options: Parameters<typeof mountSettings>[0] = {}) {
  const mounted = await mountSettings(options);
  tearDown = mounted.tearDown;
  return mounted;
}

const switchNamed = (name: string) => screen.getByRole('switch', { name: new RegExp(`^${name}`) });
const press = async (element: HTMLElement) => {
  fireEvent.click(element);
  await flush();
};

describe('tabs', () => {
  it('opens the tab a fragment names, remembers the choice for the page and scrolls each new tab to the top', async () => {
    const first = await open({ props: { fragment: 'account-plan' } });
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Account');
    const panel = screen.getByRole('tabpanel');
    panel.scrollTop = 300;
    await first.tab('Integrations');
    expect(panel.scrollTop).toBe(0);
    fireEvent.keyDown(screen.getByRole('tab', { name: 'Integrations' }), { key: 'ArrowRight' });
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Account');
    fireEvent.keyDown(screen.getByRole('tab', { name: 'Account' }), { key: 'Home' });
    await first.tearDown();
    tearDown = undefined;
    cleanup();

    await open({ props: { fragment: undefined } });
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Audio');
    await tearDown!();
    cleanup();
    await open({ props: { fragment: 'audio' } });
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Audio');
  });
});

describe('general', () => {
  it('sends setting_changed before each switch writes, and springs back when a write fails', async () => {
    const { tab, events, settingWrites, shell } = await open();
    await tab('General');
    expect(switchNamed('Start voice changer when launching').getAttribute('aria-checked')).toBe('false');
    await press(switchNamed('Start voice changer when launching'));
    expect(events).toEqual([['setting_changed', { setting: 'autoStartVoiceChanger', value: 'true' }]]);
    expect(settingWrites()).toEqual([{ autoStartVoiceChanger: true }]);
    expect(switchNamed('Start voice changer when launching').getAttribute('aria-checked')).toBe('true');
    // Linux says tray, not menu bar.
    expect(switchNamed('Show Quavora Live in the system tray').getAttribute('aria-checked')).toBe('true');

    shell.command('native_set_app_settings', fail('No space left on device (os error 28)'));
    await press(switchNamed('Start Quavora Live when computer starts'));
    expect(events.at(-1)).toEqual(['setting_changed', { setting: 'launchAtLogin', value: 'true' }]);
    expect(switchNamed('Start Quavora Live when computer starts').getAttribute('aria-checked')).toBe('false');
  });

  it('lists the languages with their flags and switches the interface language', async () => {
    const { tab, store } = await open();
    await tab('General');
    fireEvent.click(screen.getByRole('button', { name: 'Language: System default' }));
    const options = within(screen.getByRole('listbox')).getAllByRole('option');
    expect(options).toHaveLength(23);
    expect(options[0]!.textContent).toBe('◎System default✓');
    expect(options.slice(1).every((option) => option.querySelector('img')?.getAttribute('src'))).toBe(true);
    fireEvent.keyDown(screen.getByRole('listbox'), { key: 'End' });
    fireEvent.keyDown(screen.getByRole('listbox'), { key: 'Enter' });
    await flush();
    expect(store.save).toHaveBeenCalledWith('quavora-locale-v1', 'ja');
    expect(screen.getByRole('button', { name: /^Language: 日本語$/ })).toBeTruthy();
  });

  it('closes the language list when the panel behind it scrolls, but not for a scroll made before it opened', async () => {
    const { tab } = await open();
    await tab('General');
    const frames: FrameRequestCallback[] = [];
    const frame = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
    const button = screen.getByRole('button', { name: 'Language: System default' });
    const panel = button.closest('[role="tabpanel"]') ?? document.body;
    fireEvent.click(button);
    // The scroll that brought the button into view is reported in the frame after the press.
    fireEvent.scroll(panel);
    expect(screen.getByRole('listbox')).toBeTruthy();
    act(() => frames.splice(0).forEach((callback) => callback(0)));
    frame.mockRestore();
    fireEvent.scroll(screen.getByRole('listbox'));
    expect(screen.getByRole('listbox')).toBeTruthy();
    fireEvent.scroll(panel);
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('shows the version and a spinner while an update check runs', async () => {
    const { tab, shell } = await open();
    let answer: (value: unknown) => void = () => undefined;
    shell.command('updater.check', () => new Promise((resolve) => (answer = resolve)));
    await tab('General');
    expect(screen.getByText('Quavora Live v2.12.2')).toBeTruthy();
    const check = screen.getByRole('button', { name: 'Check for updates' });
    await press(check);
    expect(check.getAttribute('aria-busy')).toBe('true');
    shell.command('dialog.message', 0);
    shell.command('app.version', '2.12.2');
    answer(null);
    await flush();
    expect(check.getAttribute('aria-busy')).toBe('false');
  });
});

describe('integrations', () => {
  const KEY = '3f2a9c1e-7b4d-4e8f-9a6b-0c5d2e1f8a7b';

  it('shows the endpoint and the masked key, copies with a check mark for 2 s, and regenerates a v4 key', async () => {
    const { tab, shell, clipboard, settingWrites } = await open({ settings: { apiKey: KEY } });
    await tab('Integrations');
    expect(screen.getByText('http://127.0.0.1:19470')).toBeTruthy();
    const key = screen.getByTestId('api-key');
    expect(key.textContent).toBe(`3f2a${'•'.repeat(12)}8a7b`);
    await press(screen.getByRole('button', { name: 'Show API key' }));
    expect(key.textContent).toBe(KEY);

    await press(screen.getByRole('button', { name: 'Copy API key' }));
    expect(clipboard.writeText).toHaveBeenCalledWith(KEY);
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1_999));
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.queryByRole('button', { name: 'Copied' })).toBeNull();

    await press(screen.getByRole('button', { name: 'Regenerate' }));
    const dialog = screen.getByRole('alertdialog', { name: 'Regenerate API key?' });
    await press(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(settingWrites()).toEqual([]);
    await press(screen.getByRole('button', { name: 'Regenerate' }));
    await press(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Regenerate' }));
    const written = (settingWrites().at(-1) as { apiKey: string }).apiKey;
    expect(written).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(key.textContent).toBe(`${written.slice(0, 4)}${'•'.repeat(12)}${written.slice(-4)}`);
    expect(shell.methodCalls('applyApiSettings').at(-1)).toMatchObject({ apiKey: written });
  });

  it('keeps the focus in the regenerate question and gives it back to its button after Escape and after the answer', async () => {
    const { tab } = await open({ settings: { apiKey: KEY } });
    await tab('Integrations');
    const regenerate = screen.getByRole('button', { name: 'Regenerate' });
    for (const answer of ['Escape', 'Regenerate']) {
      regenerate.focus();
      await press(regenerate);
      const dialog = screen.getByRole('alertdialog', { name: 'Regenerate API key?' });
      expect(document.activeElement).toBe(within(dialog).getByRole('button', { name: 'Cancel' }));
      // Tab from the last button comes round to the first, not to the screen behind.
      within(dialog).getByRole('button', { name: 'Regenerate' }).focus();
      fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
      expect(dialog.contains(document.activeElement)).toBe(true);
      if (answer === 'Escape') fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
      else await press(within(dialog).getByRole('button', { name: answer }));
      await flush();
      expect(screen.queryByRole('alertdialog')).toBeNull();
      expect(document.activeElement).toBe(regenerate);
    }
  });

  it('hides the developer API while the local API is off', async () => {
    const { tab, events } = await open();
    await tab('Integrations');
    expect(screen.getByText('Developer API')).toBeTruthy();
    await press(switchNamed('Stream Deck and other apps'));
    expect(events).toEqual([['setting_changed', { setting: 'apiEnabled', value: 'false' }]]);
    expect(screen.queryByText('Developer API')).toBeNull();
  });

  it('shows why the local API is not running, as text, from a report made before the tab opened', async () => {
    const { tab, shell } = await open();
    const failure = 'Could not write /home/u/<b>.config</b>/settings.json: Read-only file system (os error 30)';
    shell.emitBackend('localApiStatus', { running: false, error: failure });
    await tab('Integrations');
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe(`The API is not running: ${failure}`);
    expect(alert.querySelector('b')).toBeNull();

    act(() => shell.emitBackend('localApiStatus', { running: true, error: null }));
    expect(screen.queryByRole('alert')).toBeNull();
    act(() => shell.emitBackend('localApiStatus', { running: false, error: failure }));
    expect(screen.getByRole('alert')).toBeTruthy();
    await press(switchNamed('Stream Deck and other apps'));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the virtual microphone card', () => {
  it('installs, turns ready and sends the voice to the new output', async () => {
    let installed = false;
    const { shell, state, events } = await open({
      methods: {
        getVirtualMicStatus: () =>
          installed ? { ...VIRTUAL_MIC, installed: true, deviceName: 'Voice Changer Output' } : VIRTUAL_MIC,
        installVirtualMic: () => ((installed = true), { ok: true, restartRequired: false }),
      },
    });
    await act(() => state().updateConfig('outputDevice', 'Built-in Audio Analog Stereo'));
    expect(screen.getByText('Use your voice in other apps')).toBeTruthy();
    await press(screen.getByRole('button', { name: 'Install' }));
    expect(screen.getByText('Quavora Mic is ready')).toBeTruthy();
    expect(screen.getByText('In Discord, games or calls, choose “Quavora Mic” as your microphone.')).toBeTruthy();
    expect(state().config.outputDevice).toBe('Voice Changer Output');
    expect(events.map(([name]) => name)).toEqual(['virtual_mic_install_started', 'virtual_mic_install_completed']);
    expect(shell.methodCalls('voiceTransformListAudioDevices').length).toBeGreaterThan(1);

    await press(screen.getByRole('button', { name: 'More options' }));
    expect(screen.getByText('Removes Quavora Mic from this computer.')).toBeTruthy();
  });

  it('words a ready microphone without a name in sentences of their own', async () => {
    await open({ methods: { getVirtualMicStatus: { ...VIRTUAL_MIC, installed: true, micLabel: null } } });
    expect(screen.getByText('The virtual microphone is ready')).toBeTruthy();
    expect(screen.getByText('Choose it as your microphone in Discord, games or calls.')).toBeTruthy();
  });

  it('shows a failure above the card, but not a cancelled prompt, and a pending restart for this desktop', async () => {
    const { shell, api } = await open({
      methods: { installVirtualMic: { ok: false, error: 'pactl: Connection refused' } },
    });
    await press(screen.getByRole('button', { name: 'Install' }));
    expect(screen.getByRole('alert').textContent).toBe('pactl: Connection refused');

    shell.method('installVirtualMic', { ok: false, error: 'Installation cancelled.' });
    await press(screen.getByRole('button', { name: 'Install' }));
    expect(screen.queryByRole('alert')).toBeNull();

    shell.method('installVirtualMic', { ok: true, restartRequired: true });
    await press(screen.getByRole('button', { name: 'Install' }));
    expect(screen.getByText('Restart required')).toBeTruthy();
    expect(screen.getByText('Restart your computer to finish the Virtual Microphone change safely.')).toBeTruthy();
    expect(JSON.parse(api.loadStoreSync(PENDING_RESTART_KEY)!)).toMatchObject({ source: 'settings' });
  });
});

describe('the audio tab', () => {
  it('opens the setup video with the focus on its close button, and gives the focus back when it closes', async () => {
    await open({ props: { platform: 'mac' } });
    const watch = screen.getByRole('button', { name: 'Watch setup video' });
    watch.focus();
    await press(watch);
    expect(document.activeElement).toBe(
      within(screen.getByRole('dialog', { name: 'Setup video' })).getByRole('button', { name: 'Close' }),
    );
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(watch);
  });

  it('sends device, volume and gate changes to the controller', async () => {
    const { state, calls } = await open();
    fireEvent.change(screen.getByRole('combobox', { name: 'Microphone' }), {
      target: { value: 'Blue Yeti Analog Stereo' },
    });
    expect(state().config.inputDevice).toBe('Blue Yeti Analog Stereo');
    fireEvent.change(screen.getAllByRole('slider', { name: 'Volume for Volume' })[0]!, { target: { value: '1.5' } });
    expect(state().config.inputVolume).toBe(1.5);

    // Automatic off restores the manual level, -45 dB at first.
    await press(switchNamed('Automatic'));
    expect(state().config.voiceGate).toBe(-45);
    expect(
      screen.getByText('Talk normally and drag the white marker so the bar turns green only while you speak.'),
    ).toBeTruthy();
    fireEvent.change(screen.getByRole('slider', { name: 'Sensitivity level' }), { target: { value: '-60' } });
    await press(switchNamed('Automatic'));
    expect(state().config.voiceGate).toBe('auto');
    await press(switchNamed('Automatic'));
    expect(state().config.voiceGate).toBe(-60);
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(calls('voiceTransformSetLevels').at(-1)).toMatchObject({ voiceGate: -60 });
    expect(screen.getByText('Microphone preview is not available in this version of the app.')).toBeTruthy();

    fireEvent.change(screen.getByLabelText('Headphones or speakers'), { target: { value: 'Blue Yeti Analog Stereo' } });
    expect(state().config.monitorDevice).toBe('Blue Yeti Analog Stereo');
  });

  it('offers the voice-changer outputs first, then the others', async () => {
    await open();
    await press(screen.getByRole('button', { name: 'More options' }));
    const names = [...(screen.getByLabelText('Send your voice to') as HTMLSelectElement).options].map(
      (option) => option.textContent,
    );
    expect(names).toEqual([
      'Voice Changer Output',
      '──────────',
      'Built-in Audio Analog Stereo',
      'Blue Yeti Analog Stereo',
    ]);
  });
});

describe('shortcuts', () => {
  const record = async (field: HTMLElement, init: KeyboardEventInit) => {
    await press(field);
    fireEvent.keyDown(field, init);
    await flush();
  };

  it('records the voice-changer toggle as the settings’ global shortcut and registers it', async () => {
    const { tab, events, settingWrites, shell } = await open();
    await tab('Shortcuts');
    const toggle = screen.getAllByRole('button', { name: /^Turn on or off:/ })[0]!;
    expect(toggle.textContent).toBe('Set shortcut');
    await record(toggle, { code: 'KeyK', ctrlKey: true, altKey: true });
    expect(events).toEqual([['setting_changed', { setting: 'globalShortcutEnabled', value: 'true' }]]);
    expect(settingWrites()).toEqual([{ globalShortcutEnabled: true, globalShortcutKey: 'CommandOrControl+Alt+KeyK' }]);
    expect(toggle.textContent).toBe('Ctrl + Alt + K');
    expect(shell.callsOf('set_key_shortcut')).toContainEqual({
      owner: 'voice-changer-toggle',
      accelerator: 'CommandOrControl+Alt+KeyK',
    });

    // The same key for "Turn on" is in use.
    const turnOn = () => screen.getAllByRole('button', { name: /^Turn on:/ })[0]!;
    await record(turnOn(), { code: 'KeyK', ctrlKey: true, altKey: true });
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('This shortcut is already used in Quavora Live.');
    expect(turnOn().textContent).toBe('Set shortcut');

    await press(screen.getByRole('button', { name: 'Remove shortcut' }));
    expect(settingWrites().at(-1)).toEqual({ globalShortcutEnabled: false });
    expect(events.at(-1)).toEqual(['setting_changed', { setting: 'globalShortcutEnabled', value: 'false' }]);
  });

  it('lists the sounds’ shortcuts by board, or points to Sounds when there are none', async () => {
    const soundboard = {
      micVolume: 0.596,
      monitorVolume: 0.596,
      setVolumes: vi.fn(),
      showMature: false,
      setShowMature: vi.fn(),
      stopHotkey: 'Control+Period',
      setStopHotkey: vi.fn(),
      boards: [
        {
          id: 'starter',
          name: null,
          pads: [
            { id: 'pad_1', name: 'Airhorn', hotkey: 'F6', problem: 'taken' as const },
            { id: 'pad_2', name: 'Bell', hotkey: null },
          ],
        },
        { id: 'board_2', name: 'Stream', pads: [{ id: 'pad_3', name: 'Drum', hotkey: null }] },
      ],
      setPadHotkey: vi.fn(),
    };
    const { tab, navigate } = await open({ props: { soundboard } });
    await tab('Shortcuts');
    expect(screen.getByRole('button', { name: /^Stop all sounds:/ }).textContent).toBe('Ctrl + .');
    await tab('My shortcuts');
    expect(screen.getAllByRole('heading').map((heading) => heading.textContent)).toContain('Starter board');
    expect(screen.queryByText('Stream')).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe('Another app uses this shortcut. Pick another one.');
    await press(screen.getByRole('button', { name: 'Remove shortcut' }));
    expect(soundboard.setPadHotkey).toHaveBeenCalledWith('pad_1', null);

    await act(() => tearDown!());
    cleanup();
    const bare = await open();
    await bare.tab('Shortcuts');
    await bare.tab('My shortcuts');
    expect(screen.getByText('Shortcuts you give a sound show up here.')).toBeTruthy();
    await press(screen.getByRole('button', { name: 'Open Sounds' }));
    expect(bare.navigate).toHaveBeenCalledWith('/sounds');
    expect(navigate).not.toHaveBeenCalled();
  });
});

describe('account', () => {
  it.each([
    [{ displayName: 'ada lovelace', email: 'ada@example.com', photoURL: null }, false, 'A', 'ada lovelace'],
    [{ displayName: null, email: 'x@example.com', photoURL: null }, false, '', 'My account'],
    [
      { displayName: 'Dev', email: 'demo@quavora.app', photoURL: 'https://pictures.example/p.png' },
      true,
      'Q',
      'Quavora Demo',
    ],
  ])('shows %o (presentation mode %s)', async (account, presentationMode, initial, name) => {
    const { tab, signOut } = await open({ account, props: { presentationMode } });
    await tab('Account');
    expect(screen.getByRole('heading', { name: 'Account & plan' })).toBeTruthy();
    expect(screen.getByText(name)).toBeTruthy();
    const avatar = document.querySelector('.settings-avatar')!;
    expect(avatar.tagName).toBe('SPAN');
    expect(avatar.textContent).toBe(initial);
    if (!initial) expect(avatar.querySelector('svg')).toBeTruthy();
    expect(screen.queryByText('demo@quavora.app')).toBeNull();
    await press(screen.getByRole('button', { name: 'Sign out' }));
    expect(signOut).toHaveBeenCalled();
  });

  it('loads the picture without a referrer and opens the affiliate page', async () => {
    const { tab, shell } = await open({
      account: { displayName: 'Ada', email: 'ada@example.com', photoURL: 'https://pictures.example/p.png' },
    });
    await tab('Account');
    const picture = screen.getByRole('img', { name: 'Profile picture of Ada' });
    expect(picture.getAttribute('referrerpolicy')).toBe('no-referrer');
    await press(screen.getByRole('button', { name: 'Join the affiliate program' }));
    expect(shell.callsOf('open_external_url')).toEqual([{ url: AFFILIATE_URL }]);
  });
});
