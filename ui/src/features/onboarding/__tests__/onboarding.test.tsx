import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../../lib/locale/provider';
import { resetPictureCache } from '../../../services/api/picture-cache';
import { mountRunControl, RUNNING, settle, status, VOICES } from '../../../services/run-control/__tests__/fixture';
import { VIRTUAL_MIC_STATUS } from '../../../testing/virtual-mic';
import { SETUP_STATE_KEY, type CompletionOnce } from '../completion';
import { PREPARATION_DELAY_MS } from '../hooks/use-background-preparation';
import { PERMISSION_POLL_MS } from '../hooks/use-microphone-permission';
import { Onboarding } from '../components/Onboarding';

// Mounting the controller, run control and the screen takes a while on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

const INSTALLED = { ...VIRTUAL_MIC_STATUS, installed: true, deviceName: 'Voice Changer Output' };

let tearDown: (() => Promise<void>) | undefined;
afterEach(async () => {
  cleanup();
  await tearDown?.();
  tearDown = undefined;
  resetPictureCache();
});

interface Options {
  permission?: unknown;
  virtualMic?: unknown;
  methods?: Record<string, unknown>;
  store?: Record<string, string>;
  completion?: CompletionOnce;
}

async function mountOnboarding({
  permission = { status: 'granted' },
  virtualMic = VIRTUAL_MIC_STATUS,
  methods = {},
  store = {},
  completion = { sent: false },
}: Options = {}) {
  const ctx = await mountRunControl({
    store,
    methods: {
      voiceTransformGetRuntimeInfo: { ready: true, platformKey: 'linux-x86_64-cpu' },
      getVirtualMicStatus: virtualMic,
      installVirtualMic: { ok: true, restartRequired: false },
      voiceImagesCached: { images: {} },
      retryQuavoraEngineInstall: { phase: 'checking' },
      ...methods,
    },
  });
  tearDown = ctx.tearDown;
  vi.setSystemTime(1_700_000_000_000);
  ctx.shell
    .command('get_microphone_access_status', permission)
    .command('request_microphone_access', { granted: true })
    .command('open_external_url', null);
  const events: [string, Record<string, unknown> | undefined][] = [];
  const properties: Record<string, unknown>[] = [];
  const analytics = {
    trackEvent: (name: string, params?: Record<string, unknown>) => void events.push([name, params]),
    setUserProperties: (value: Record<string, unknown>) => void properties.push(value),
  };
  const onComplete = vi.fn();
  const scheduler = {
    nextFrame: (callback: () => void) => callback(),
    whenIdle: (callback: () => void) => (callback(), () => undefined),
  };
  const view = render(
    <I18nProvider store={{ load: () => 'en', save: () => undefined }} loadTable={async () => ({})}>
      <Onboarding
        controller={ctx.controller}
        runControl={ctx.control}
        voices={ctx.account.getState().voiceLibrary}
        analytics={analytics}
        startedAt={1_700_000_000_000 - 95_000}
        onComplete={onComplete}
        bridge={ctx.api}
        reporter={ctx.reporter}
        platform="linux"
        levelDeps={{ mediaDevices: null, createGraph: vi.fn(), requestFrame: () => 0, cancelFrame: () => undefined }}
        scheduler={scheduler}
        completion={completion}
      />
    </I18nProvider>,
  );
  await act(settle);
  const named = (name: string) => events.filter(([event]) => event === name).map(([, params]) => params);
  return { ...ctx, view, events, named, properties, onComplete };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const press = async (name: string | RegExp) => {
  fireEvent.click(button(name));
  await act(settle);
};
const heading = () => screen.getByRole('heading', { level: 1 }).textContent;
const progress = () => screen.getByRole('progressbar').textContent;
const disabled = (name: string | RegExp) => (button(name) as HTMLButtonElement).disabled;
const selectNamed = (label: string) => screen.getByLabelText(label) as HTMLSelectElement;

describe('onboarding', () => {
  it('goes from the microphone to the library with the virtual microphone installed and a voice tested', async () => {
    let installed = false;
    const ctx = await mountOnboarding({
      virtualMic: () => (installed ? INSTALLED : VIRTUAL_MIC_STATUS),
      methods: { installVirtualMic: () => ((installed = true), { ok: true, restartRequired: false }) },
    });
    expect(progress()).toBe('Step 2 of 5');
    expect(heading()).toBe('Set up your microphone');
    expect(selectNamed('Your microphone').value).toBe('Built-in Audio Analog Stereo');
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();
    await press('Continue');

    expect(progress()).toBe('Step 3 of 5');
    expect(screen.getByText(/Install the virtual microphone, then choose Quavora Mic/)).toBeTruthy();
    ctx.state().updateConfig('outputDevice', 'Blue Yeti Analog Stereo');
    await press('Install virtual microphone');
    expect(screen.getByText('Virtual microphone installed.')).toBeTruthy();
    expect(ctx.state().config.outputDevice).toBe('Voice Changer Output');
    expect(selectNamed('Output').value).toBe('Voice Changer Output');
    await press('Continue');

    expect(progress()).toBe('Step 4 of 5');
    // The first of the three onboarding voices, and the default output to listen on.
    expect(ctx.run().selectedVoiceId).toBe('aria');
    expect(button('Aria').getAttribute('aria-pressed')).toBe('true');
    expect(
      screen
        .getAllByRole('button')
        .filter((element) => element.closest('.onboarding-voices'))
        .map((element) => element.textContent),
    ).toEqual(['Aria', 'Bram', 'Nova']);
    expect(ctx.state().config).toMatchObject({ monitorEnabled: true, monitorDevice: 'Built-in Audio Analog Stereo' });
    expect(screen.getByText('Speak into your mic to hear your new voice.')).toBeTruthy();
    await press('Start voice test');
    expect(ctx.calls('voiceTransformStart')).toHaveLength(1);
    expect(screen.getByText('The voice changer is on. Speak to hear your new voice.')).toBeTruthy();
    expect(disabled('Bram')).toBe(true);
    await press('Sounds good');
    expect(ctx.calls('voiceTransformStop')).toHaveLength(1);

    expect(progress()).toBe('Step 5 of 5');
    expect(heading()).toBe("You're ready to go");
    expect(screen.getAllByRole('definition').map((element) => element.textContent)).toEqual([
      'Built-in Audio Analog Stereo',
      'Quavora Mic',
      'Aria',
    ]);
    expect(screen.queryByRole('button', { name: 'Skip' })).toBeNull();
    await press('Open voice library');

    expect(ctx.onComplete).toHaveBeenCalledTimes(1);
    expect(ctx.shell.callsOf('native_set_app_settings').at(-1)).toEqual({ partial: { onboardingCompleted: true } });
    const saved = ctx.shell.callsOf('native_save_store').find((args) => args['key'] === SETUP_STATE_KEY);
    expect(JSON.parse(saved?.['value'] as string)).toEqual({
      version: 2,
      completedAt: '2023-11-14T22:13:20.000Z',
      inputDevice: 'Built-in Audio Analog Stereo',
      outputDevice: 'Voice Changer Output',
      monitorDevice: 'Built-in Audio Analog Stereo',
    });
    expect(ctx.events.map(([name]) => name).filter((name) => !name.startsWith('voice_'))).toEqual([
      'onboarding_started',
      'onboarding_step_viewed',
      'onboarding_step_viewed',
      'virtual_mic_install_started',
      'virtual_mic_install_completed',
      'audio_setup_completed',
      'onboarding_step_viewed',
      'onboarding_voice_test_started',
      'onboarding_voice_test_completed',
      'onboarding_step_viewed',
      'onboarding_completed',
    ]);
    expect(ctx.named('onboarding_step_viewed')).toEqual([
      { step: 'microphone', step_index: 0 },
      { step: 'connect-apps', step_index: 1 },
      { step: 'voice-test', step_index: 2 },
      { step: 'ready', step_index: 3 },
    ]);
    expect(ctx.named('audio_setup_completed')).toEqual([{ output_is_virtual_mic: true, monitor_enabled: false }]);
    expect(ctx.named('onboarding_voice_test_completed')).toEqual([{ voice_id: 'aria' }]);
    expect(ctx.named('onboarding_completed')).toEqual([{ duration_seconds: 95 }]);
    expect(ctx.properties).toContainEqual({ onboarding_completed: true });
  });

  it('skips each step with its events, stops a running test first, and completes once per page', async () => {
    const completion = { sent: false };
    const ctx = await mountOnboarding({ completion });
    await press('Skip');
    await press('Skip');
    expect(ctx.named('virtual_mic_skipped')).toEqual([undefined]);
    await act(async () => void (await ctx.run().toggleVoiceChanger('ui')));
    expect(ctx.state().status.state).toBe('running');
    await press('Skip');
    expect(ctx.calls('voiceTransformStop')).toHaveLength(1);
    expect(ctx.named('onboarding_step_skipped')).toEqual([
      { step: 'microphone' },
      { step: 'connect-apps' },
      { step: 'voice-test' },
    ]);
    await press('Back');
    expect(progress()).toBe('Step 4 of 5');
    await press('Skip');
    await press('Open voice library');
    await press('Open voice library');
    expect(ctx.onComplete).toHaveBeenCalledTimes(2);
    expect(ctx.named('onboarding_completed')).toHaveLength(1);
    expect(completion.sent).toBe(true);
  });

  it('completes with the output not set up, and says so', async () => {
    const ctx = await mountOnboarding();
    ctx.state().updateConfig('outputDevice', 'Blue Yeti Analog Stereo');
    for (let step = 0; step < 3; step += 1) await press('Skip');
    expect(heading()).toBe("Setup isn't finished");
    expect(screen.getAllByRole('definition').map((element) => element.textContent)).toEqual([
      'Built-in Audio Analog Stereo',
      'Not set up',
      'Aria',
    ]);
    await press('Open voice library');
    expect(ctx.onComplete).toHaveBeenCalledTimes(1);
  });
});

describe('the microphone step', () => {
  it('asks for access when never asked, and follows the permission as it is polled', async () => {
    const ctx = await mountOnboarding({ permission: { status: 'not-determined' } });
    expect(screen.getByText('Your voice is changed right here on this computer.')).toBeTruthy();
    await press('Allow microphone');
    expect(ctx.named('mic_permission_granted')).toEqual([undefined]);
    expect(selectNamed('Your microphone').value).toBe('Built-in Audio Analog Stereo');

    ctx.shell.command('get_microphone_access_status', { status: 'denied' });
    await act(() => vi.advanceTimersByTimeAsync(PERMISSION_POLL_MS));
    expect(screen.getByText(/Open System Settings, go to Privacy/)).toBeTruthy();
    await press('Open System Settings');
    expect(ctx.shell.callsOf('open_external_url')).toHaveLength(1);
  });

  it('waits with a spinner until the permission is known', async () => {
    await mountOnboarding({ permission: () => new Promise(() => undefined) });
    expect(button('Continue').getAttribute('aria-busy')).toBe('true');
    expect(disabled('Continue')).toBe(true);
  });

  it('asks for a microphone while none of the inputs is chosen', async () => {
    const ctx = await mountOnboarding();
    act(() => ctx.state().updateConfig('inputDevice', 'Unplugged USB Mic'));
    expect(disabled('Continue')).toBe(true);
    expect(screen.getByText('Choose a microphone to continue.')).toBeTruthy();
  });
});

describe('the connect-apps step', () => {
  it('makes the installed microphone’s output the voice changer’s output on entry', async () => {
    const ctx = await mountOnboarding({ virtualMic: INSTALLED });
    ctx.state().updateConfig('outputDevice', 'Blue Yeti Analog Stereo');
    await press('Continue');
    expect(ctx.state().config.outputDevice).toBe('Voice Changer Output');
    // A choice of the user's own stays.
    fireEvent.change(selectNamed('Output'), { target: { value: 'Blue Yeti Analog Stereo' } });
    await act(settle);
    expect(ctx.state().config.outputDevice).toBe('Blue Yeti Analog Stereo');
    await press('Continue');
    expect(ctx.named('audio_setup_completed')).toEqual([{ output_is_virtual_mic: false, monitor_enabled: false }]);
  });

  it.each([
    ['a restart pending', { ...VIRTUAL_MIC_STATUS, restartRequired: true }, 'Restart your computer to finish', null],
    [
      'a status that failed',
      () => Promise.reject(new Error('Virtual microphone status is unavailable.')),
      'Install virtual microphone',
      'Virtual microphone status is unavailable.',
    ],
    [
      'a status with an error',
      { ...VIRTUAL_MIC_STATUS, error: 'pactl is missing.' },
      'Install virtual microphone',
      'pactl is missing.',
    ],
  ])('shows %s', async (_, virtualMic, action, error) => {
    await mountOnboarding({ virtualMic });
    await press('Continue');
    expect(screen.getByRole('button', { name: action })).toBeTruthy();
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(error);
  });

  it('says nothing of a cancelled installation and shows a failed one', async () => {
    const ctx = await mountOnboarding({
      methods: { installVirtualMic: { ok: false, error: 'Installation cancelled.' } },
    });
    await press('Continue');
    await press('Install virtual microphone');
    expect(screen.queryByRole('alert')).toBeNull();
    ctx.shell.method('installVirtualMic', { ok: false, error: 'pactl: Connection refused' });
    await press('Install virtual microphone');
    expect(screen.getByRole('alert').textContent).toBe('pactl: Connection refused');
    expect(disabled('Install virtual microphone')).toBe(false);
  });
});

describe('the voice-test step', () => {
  const toVoiceTest = async () => {
    await press('Skip');
    await press('Skip');
  };

  it('offers a retry only while the engine package failed', async () => {
    const ctx = await mountOnboarding({ methods: { voiceTransformGetRuntimeInfo: { ready: false } } });
    await toVoiceTest();
    await ctx.emit('quavoraEngineStatus', { phase: 'downloading', progress: 0.424, variant: 'linux-x86_64-cpu' });
    expect(button('Preparing voice engine · 42%').getAttribute('aria-busy')).toBe('true');
    expect(screen.getByText('Preparing the voice engine')).toBeTruthy();
    await ctx.emit('quavoraEngineStatus', { phase: 'verifying', progress: null });
    expect(disabled('Preparing…')).toBe(true);
    await ctx.emit('quavoraEngineStatus', {
      phase: 'error',
      errorCode: 'insufficient_disk_space',
      variant: 'linux-x86_64-cpu',
    });
    expect(screen.getByText('Engine unavailable')).toBeTruthy();
    expect(
      screen.getByText('Not enough disk space to install the voice model. Free up space, then try again.'),
    ).toBeTruthy();
    await press('Try again');
    expect(ctx.named('engine_retry_started')).toEqual([{ variant: 'linux-x86_64-cpu', stage: 'error' }]);
    expect(ctx.calls('retryQuavoraEngineInstall')).toHaveLength(1);
  });

  it('tells an optimizing engine with its bold words, and holds the start meanwhile', async () => {
    const ctx = await mountOnboarding();
    await toVoiceTest();
    await ctx.emit('quavoraEngineStatus', { phase: 'ready', optimizing: true });
    expect(screen.getByText('Keep this window open').tagName).toBe('STRONG');
    expect(disabled('Start voice test')).toBe(true);
  });

  it('shows the download of the selected voice, and its failure', async () => {
    const ctx = await mountOnboarding();
    let finish!: (reply: unknown) => void;
    ctx.backend.script('bram', new Promise((resolve) => (finish = resolve)));
    await toVoiceTest();
    await press('Bram');
    expect(disabled('Preparing voice · 0%')).toBe(true);
    await ctx.emit('voiceModelDownloadProgress', { voiceId: 'bram', phase: 'downloading', progress: 0.5, error: null });
    expect(button('Preparing voice · 50%')).toBeTruthy();
    expect(document.querySelector('.onboarding-voice[aria-pressed="true"] .first-run-spinner')).not.toBeNull();
    await act(async () => {
      finish({ ok: false, error: 'Voice sample download failed.' });
      await settle();
    });
    // The failed voice stays selected, says that it failed and holds the start; choosing it again
    // tries again.
    expect(ctx.run().selectedVoiceId).toBe('bram');
    expect(screen.getByRole('alert').textContent).toBe(
      "The voice couldn't be downloaded. Check your connection and try again.",
    );
    expect(disabled('Start voice test')).toBe(true);
    ctx.backend.script('bram', new Promise(() => undefined));
    await press('Bram');
    expect(disabled('Preparing voice · 0%')).toBe(true);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows the run error and keeps the start for another try', async () => {
    const ctx = await mountOnboarding();
    await toVoiceTest();
    await ctx.emit(
      'voiceTransformStatus',
      status(
        'error',
        'The selected output device is unavailable. Reconnect it or check the virtual microphone in Settings, then try again.',
      ),
    );
    expect(screen.getByRole('alert').textContent).toBe(
      "The voice changer's output isn't available. Reconnect it or check the virtual microphone in Settings, then try again.",
    );
    expect(disabled('Start voice test')).toBe(false);
    await ctx.emit('voiceTransformStatus', RUNNING);
    expect(button('Sounds good')).toBeTruthy();
  });
});

describe('background preparation', () => {
  it('prepares the onboarding voices one after another once the page is idle, and stops with onboarding', async () => {
    const ctx = await mountOnboarding();
    const checked = () => ctx.calls('checkVoiceModel').map((call) => (call as { voiceId: string }).voiceId);
    const before = checked().length;
    await act(() => vi.advanceTimersByTimeAsync(PREPARATION_DELAY_MS));
    expect(ctx.calls('voiceImagesCached').length).toBeGreaterThan(0);
    expect([...new Set(checked().slice(before))]).toEqual(['aria', 'bram', 'nova']);
    // Nova has no checksum to download against.
    expect([...ctx.backend.stored.keys()]).toEqual(['aria', 'bram']);
  });

  it('does nothing once onboarding has gone', async () => {
    const ctx = await mountOnboarding();
    const before = ctx.calls('checkVoiceModel').length;
    ctx.view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(PREPARATION_DELAY_MS * 2));
    expect(ctx.calls('checkVoiceModel')).toHaveLength(before);
  });
});

it('takes the onboarding voices from the library without effect-only ones', async () => {
  const { onboardingVoices } = await import('../components/Onboarding');
  expect(onboardingVoices(VOICES).map((voice) => voice.id)).toEqual(['aria', 'bram', 'nova']);
  expect(onboardingVoices([VOICES[4]!, VOICES[3]!]).map((voice) => voice.id)).toEqual(['monster']);
});
