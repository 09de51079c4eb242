import { afterEach, describe, expect, it, vi } from 'vitest';
import { fail } from '../../../testing/fake-shell';
import { AUDIO_DEVICES_KEY } from '../../devices/inventory';
import { INPUT_UNAVAILABLE, NO_MICROPHONE, OUTPUT_UNAVAILABLE } from '../../devices/matching';
import { VOICE_CONFIG_KEY } from '../config';
import { MONITOR_DISABLED } from '../controller';
import { startFailureCode } from '../failures';
import { deferred, device, DEVICES, IDLE, mount, RUNNING, settle, status } from './fixture';

let tearDown = async () => {};
afterEach(async () => {
  await tearDown();
  tearDown = async () => {};
});

async function mounted(...args: Parameters<typeof mount>) {
  const ctx = await mount(...args);
  tearDown = ctx.tearDown;
  return ctx;
}

const SAVED = JSON.stringify({
  inputDevice: 'Default - Built-in Audio Analog Stereo',
  outputDevice: 'Quavora Virtual Mic',
  qualityMode: 'high-quality',
  inputVolume: 1.5,
  voiceGate: -45.4,
  refWav: '/tmp/old-sample.wav',
});

const savedConfig = (ctx: Awaited<ReturnType<typeof mount>>) =>
  JSON.parse(
    ctx.shell
      .callsOf('native_save_store')
      .filter((a) => a['key'] === VOICE_CONFIG_KEY)
      .at(-1)?.['value'] as string,
  );

describe('mounting', () => {
  it('reads the backend once, matches the saved devices and sends the levels', async () => {
    const ctx = await mounted({ store: { [VOICE_CONFIG_KEY]: SAVED } });
    const state = ctx.state();

    expect(state.status).toEqual(IDLE);
    expect(state.runtimeInfo).toEqual({ ready: true, platformKey: 'linux-x86_64-cpu' });
    // Once at mount, once more for the "ready" package status.
    expect(ctx.calls('voiceTransformGetRuntimeInfo')).toHaveLength(2);
    expect(state.engineStatus).toEqual({ phase: 'ready', message: 'Ready' });
    expect(ctx.calls('voiceTransformSetLevels')).toEqual([
      { inputVolume: 1.5, outputVolume: 1, monitorVolume: 1, voiceGate: -45 },
    ]);

    // The old references resolve to the current ids; the sample path never comes back from the store.
    expect(state.config).toMatchObject({
      refWav: '',
      inputDevice: 'Built-in Audio Analog Stereo',
      outputDevice: 'Voice Changer Output',
      qualityMode: 'high-quality',
    });
    expect(savedConfig(ctx)).toMatchObject({ inputDevice: 'Built-in Audio Analog Stereo', refWav: '', effect: null });
    expect(ctx.api.loadStoreSync(AUDIO_DEVICES_KEY)).toBe(JSON.stringify(DEVICES));
    expect(state.inputDevices.map((d) => d.id)).toEqual(['Built-in Audio Analog Stereo', 'Blue Yeti Analog Stereo']);
    expect(state.availableMonitorDevices.map((d) => d.id)).not.toContain('Voice Changer Output');

    // Newest first; the system lines at the end, written to the log file with the device line.
    expect(state.logs.map((entry) => entry.message)).toEqual([
      'Audio devices loaded from the native engine (3 inputs, 3 outputs).',
      'System: Linux 6.1 (x86_64)',
      'GPU: none used',
    ]);
    const persisted = ctx.shell
      .callsOf('native_append_logs')
      .flatMap((args) => args['entries'] as { message: string }[]);
    expect(persisted.map((entry) => entry.message).sort()).toEqual(state.logs.map((entry) => entry.message).sort());
  });

  it('follows status, log and package events', async () => {
    const ctx = await mounted();
    await ctx.emit('voiceTransformStatus', RUNNING);
    expect(ctx.state().status).toEqual(RUNNING);
    expect(ctx.state().canStop).toBe(true);
    await ctx.emit('voiceTransformLog', { timestamp: 5, level: 'warning', message: 'engine says', source: 'quavora' });
    expect(ctx.state().logs[0]).toEqual({ timestamp: 5, level: 'warning', message: 'engine says', source: 'quavora' });
    const persisted = ctx.shell
      .callsOf('native_append_logs')
      .flatMap((args) => args['entries'] as { message: string }[]);
    expect(persisted.map((entry) => entry.message)).not.toContain('engine says');
    await ctx.emit('quavoraEngineStatus', { phase: 'error', message: 'No disk space' });
    expect(ctx.calls('voiceTransformGetRuntimeInfo')).toHaveLength(3);
  });

  it('reports device discovery failures to the latest visible refresh only', async () => {
    const ctx = await mounted({
      methods: {
        voiceTransformListAudioDevices: { ok: false, devices: [], error: 'Engine device discovery timed out.' },
      },
    });
    expect(ctx.state().devicesError).toBe('Engine device discovery timed out.');
    expect(ctx.state().isRefreshingDevices).toBe(false);
    expect(ctx.state().logs[0]).toMatchObject({
      level: 'warning',
      message: 'Bundled engine returned no audio devices (Engine device discovery timed out.).',
    });
    expect(ctx.reporter.reports).toContainEqual(
      expect.objectContaining({ source: 'audio-devices', code: 'timeout', rateLimitMs: 60_000 }),
    );

    ctx.shell.method('voiceTransformListAudioDevices', fail('bridge gone'));
    await ctx.state().refreshDevices({ silent: true });
    expect(ctx.state().devicesError).toBe('Engine device discovery timed out.');
    await ctx.state().refreshDevices();
    expect(ctx.state().devicesError).toBe('bridge gone');
    expect(ctx.state().logs[0]?.message).toBe('Audio device enumeration failed: bridge gone');
    expect(ctx.reporter.reports.at(-1)).toMatchObject({ source: 'audio-devices', code: 'enumeration_failed' });
  });

  it('refreshes once per burst of device changes, at least 1 s after the last and 5 s apart', async () => {
    const media = new EventTarget();
    const ctx = await mounted({ options: { mediaDevices: media } });
    const listed = () => ctx.calls('voiceTransformListAudioDevices').length;
    const before = listed();
    await ctx.emit('audioDevicesChanged');
    await vi.advanceTimersByTimeAsync(600);
    media.dispatchEvent(new Event('devicechange'));
    await vi.advanceTimersByTimeAsync(999);
    expect(listed()).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(listed()).toBe(before + 1);
    await ctx.emit('audioDevicesChanged');
    await vi.advanceTimersByTimeAsync(4999);
    expect(listed()).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(1);
    expect(listed()).toBe(before + 2);
  });
  it('ends the device refresh and copy timers it armed when disposed', async () => {
    const media = new EventTarget();
    const ctx = await mounted({ options: { mediaDevices: media, clipboard: { writeText: async () => undefined } } });
    const listed = ctx.calls('voiceTransformListAudioDevices').length;
    const timers = vi.getTimerCount();
    media.dispatchEvent(new Event('devicechange'));
    await ctx.state().copyLogs();
    expect(vi.getTimerCount()).toBe(timers + 2);
    ctx.controller.dispose();
    expect(vi.getTimerCount()).toBe(timers);
    await vi.advanceTimersByTimeAsync(5000);
    expect(ctx.calls('voiceTransformListAudioDevices')).toHaveLength(listed);
  });
});

describe('start and stop', () => {
  const READY = JSON.stringify({
    inputDevice: 'Blue Yeti Analog Stereo',
    outputDevice: 'Voice Changer Output',
    monitorEnabled: true,
    monitorDevice: 'Built-in Audio Analog Stereo',
  });

  it('starts with the resolved devices and the developer overrides, then stops', async () => {
    const ctx = await mounted({
      store: { [VOICE_CONFIG_KEY]: READY },
      options: {
        overrides: () => ({
          latencyOverride: { currentMs: 40, futureMs: 20, smoothMs: 5, marginMs: 10 },
          testInputFile: '/tmp/speech.wav',
        }),
      },
    });
    const reply = deferred();
    ctx.shell.method('voiceTransformStart', () => reply.promise);

    const started = ctx.state().start('demo', { refWav: '/tmp/demo.wav' }, { trigger: 'ui', virtualMicOutput: true });
    expect(ctx.state().status).toMatchObject({
      state: 'starting',
      message: 'Checking audio devices…',
      startedAt: null,
    });
    expect(ctx.state().isBusyAction).toBe(true);
    expect(ctx.state().canStart).toBe(false);
    await settle();
    expect(ctx.calls('voiceTransformStart')).toEqual([
      expect.objectContaining({
        voiceId: 'demo',
        refWav: '/tmp/demo.wav',
        inputDevice: 'Blue Yeti Analog Stereo',
        outputDevice: 'Voice Changer Output',
        monitorDevice: 'Built-in Audio Analog Stereo',
        effect: null,
        session: { trigger: 'ui', virtualMicOutput: true },
        latencyOverride: { currentMs: 40, futureMs: 20, smoothMs: 5, marginMs: 10 },
        testInput: '/tmp/speech.wav',
        idToken: 'id-token',
      }),
    ]);
    reply.resolve({ ok: true, status: RUNNING });
    expect(await started).toEqual({ ok: true, status: RUNNING });
    expect(ctx.state()).toMatchObject({ status: RUNNING, isBusyAction: false, canStop: true, hasVoice: true });

    expect(await ctx.state().stop()).toEqual({ ok: true, status: IDLE });
    expect(ctx.state().status).toEqual(IDLE);
    // Starting and stopping never sent a device change of its own.
    expect(ctx.calls('voiceTransformSetAudioDevices')).toEqual([]);
  });

  it('gives up a start that a stop overtakes while devices are resolved', async () => {
    const ctx = await mounted({ store: { [VOICE_CONFIG_KEY]: READY } });
    const listing = deferred();
    ctx.shell.method('voiceTransformListAudioDevices', () => listing.promise);
    const started = ctx.state().start('demo', { refWav: '/tmp/demo.wav' });
    await settle();
    await ctx.state().stop();
    listing.resolve({ ok: true, devices: DEVICES });
    expect(await started).toMatchObject({
      ok: true,
      status: { state: 'idle', message: 'Voice changer is stopped.', startedAt: null },
    });
    expect(ctx.calls('voiceTransformStart')).toEqual([]);
  });

  it('refuses a start while a stop is under way', async () => {
    const ctx = await mounted();
    await ctx.emit('voiceTransformStatus', status('stopping'));
    expect(ctx.state()).toMatchObject({ canStart: false, canStop: true });
  });

  it.each([
    ['a microphone that is gone', { inputDevice: 'Razer Seiren Mini' }, DEVICES, INPUT_UNAVAILABLE],
    [
      'no microphone at all',
      { inputDevice: 'Blue Yeti Analog Stereo' },
      [device('Speakers', 0, 2), device('Quavora Mic', 2, 0)],
      NO_MICROPHONE,
    ],
    ['an output that is gone', { outputDevice: 'USB Speakers' }, DEVICES, OUTPUT_UNAVAILABLE],
    [
      'a monitor that is gone',
      { monitorEnabled: true, monitorDevice: 'Built-in Audio Analog Stereo' },
      [device('Blue Yeti Analog Stereo', 2, 2), device('Voice Changer Output', 0, 2)],
      OUTPUT_UNAVAILABLE,
    ],
  ])('fails without the backend for %s', async (_, saved, devices, message) => {
    const ctx = await mounted({
      store: {
        [VOICE_CONFIG_KEY]: JSON.stringify({
          inputDevice: 'Blue Yeti Analog Stereo',
          outputDevice: 'Voice Changer Output',
          ...saved,
        }),
      },
      methods: { voiceTransformListAudioDevices: { ok: true, devices } },
    });
    // Keep the saved references as they are: the defaults only fill in after a change.
    ctx.state().setConfig((config) => ({ ...config, ...saved }));
    const reply = await ctx.state().start('demo', { refWav: '/tmp/demo.wav' });
    expect(reply).toMatchObject({ ok: false, error: message, status: { state: 'error', message, startedAt: null } });
    expect(ctx.calls('voiceTransformStart')).toEqual([]);
    expect(ctx.state().logs[0]).toMatchObject({ level: 'error', message });
    expect(ctx.reporter.reports.at(-1)).toMatchObject({
      source: 'voice-changer-start',
      code: message === OUTPUT_UNAVAILABLE ? 'audio_output_failed' : 'audio_input_failed',
      rateLimitMs: 10_000,
      diagnostics: expect.objectContaining({
        input_selected: true,
        output_selected: true,
        input_devices: expect.any(Number),
      }),
    });
  });

  it('tells a device the backend could not match in the words of the device check', async () => {
    const failed = status('error', 'No output device matching "Voice Changer Output" (3 listed).');
    const ctx = await mounted({
      store: { [VOICE_CONFIG_KEY]: READY },
      methods: {
        voiceTransformStart: { ok: false, status: failed, error: failed.message, errorCode: 'audio_output_failed' },
      },
    });
    const listed = ctx.calls('voiceTransformListAudioDevices').length;
    const reply = await ctx.state().start('demo', { refWav: '/tmp/demo.wav' });
    expect(reply).toEqual({
      ok: false,
      status: { ...failed, message: OUTPUT_UNAVAILABLE },
      error: OUTPUT_UNAVAILABLE,
      errorCode: 'audio_output_failed',
    });
    await settle();
    // One refresh for the start, one for the unmatched device.
    expect(ctx.calls('voiceTransformListAudioDevices').length).toBe(listed + 2);
    expect(ctx.state().status.message).toBe(OUTPUT_UNAVAILABLE);
    expect(ctx.reporter.reports.at(-1)).toMatchObject({ code: 'audio_output_failed', detail: failed.message });
  });

  it('reports a full disk once per page', async () => {
    const full = status('error', 'Failed to write the start levels: No space left on device (os error 28)');
    const ctx = await mounted({
      store: { [VOICE_CONFIG_KEY]: READY },
      methods: { voiceTransformStart: { ok: false, status: full, error: full.message } },
    });
    await ctx.state().start('demo', { refWav: '/tmp/demo.wav' });
    expect(ctx.reporter.reports.at(-1)).toMatchObject({
      code: 'insufficient_disk_space',
      rateLimitMs: Number.POSITIVE_INFINITY,
    });
  });

  it('turns a failing stop into an error status that keeps the start time', async () => {
    const ctx = await mounted();
    await ctx.emit('voiceTransformStatus', RUNNING);
    ctx.shell.method('voiceTransformStop', fail('Engine request timed out.'));
    expect(await ctx.state().stop()).toMatchObject({
      ok: false,
      error: 'Engine request timed out.',
      status: { state: 'error', startedAt: 1000 },
    });
    expect(ctx.reporter.reports.at(-1)).toMatchObject({
      source: 'voice-changer-stop',
      code: 'timeout',
      rateLimitMs: 60_000,
    });
    ctx.shell.method('voiceTransformStop', {
      ok: false,
      status: status('error', 'Stop failed.'),
      error: 'Stop failed.',
    });
    await ctx.state().stop();
    expect(ctx.reporter.reports.at(-1)).toMatchObject({ source: 'voice-changer-stop', code: 'stop_failed' });
    expect(ctx.state().logs[0]?.message).toBe('Stop failed.');
  });

  it.each([
    ['Engine exited with os error 112', 'insufficient_disk_space'],
    ['Not enough DISK SPACE', 'insufficient_disk_space'],
    ['Could not open output device X', 'audio_output_failed'],
    ['No microphone permission', 'audio_input_failed'],
    ['The local Quavora Engine exited unexpectedly', 'engine_process_exited'],
    ['DirectML device lost', 'gpu_failed'],
    ['Model files are missing', 'incomplete_package'],
    ['Engine start timed out.', 'startup_timeout'],
    ['Something else', 'startup_failed'],
  ])('classifies %j as %s', (text, code) => {
    expect(startFailureCode(text)).toBe(code);
  });
});

describe('changes while running', () => {
  async function running() {
    const ctx = await mounted({
      store: {
        [VOICE_CONFIG_KEY]: JSON.stringify({
          inputDevice: 'Blue Yeti Analog Stereo',
          outputDevice: 'Voice Changer Output',
        }),
      },
    });
    await ctx.state().start('demo', { refWav: '/tmp/demo.wav' });
    await settle();
    return ctx;
  }

  it('coalesces device and quality changes into one call 75 ms after the last', async () => {
    const ctx = await running();
    const sent = () => ctx.calls('voiceTransformSetAudioDevices');
    ctx.state().updateConfig('qualityMode', 'low-latency');
    await vi.advanceTimersByTimeAsync(50);
    ctx.state().updateConfig('qualityMode', 'high-quality');
    await vi.advanceTimersByTimeAsync(74);
    expect(sent()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent()).toEqual([
      {
        inputDevice: 'Blue Yeti Analog Stereo',
        outputDevice: 'Voice Changer Output',
        qualityMode: 'high-quality',
        monitorEnabled: false,
        monitorDevice: '',
      },
    ]);
    // Back to what is applied: nothing to send.
    ctx.state().updateConfig('qualityMode', 'low-latency');
    ctx.state().updateConfig('qualityMode', 'high-quality');
    await vi.advanceTimersByTimeAsync(200);
    expect(sent()).toHaveLength(1);
  });

  it('sends a failing projection once until something changes', async () => {
    const ctx = await running();
    ctx.shell.method('voiceTransformSetAudioDevices', {
      ok: false,
      error: 'Could not open output device.',
      requiresRestart: false,
    });
    const sent = () => ctx.calls('voiceTransformSetAudioDevices').length;
    ctx.state().setMonitoringEnabled(true);
    await vi.advanceTimersByTimeAsync(500);
    expect(sent()).toBe(1);
    expect(ctx.state().logs[0]).toMatchObject({ level: 'error', message: 'Could not open output device.' });
    expect(ctx.reporter.reports.at(-1)).toMatchObject({ source: 'audio-reconfigure', code: 'audio_output_failed' });
    ctx.state().setMonitoringEnabled(false);
    await vi.advanceTimersByTimeAsync(10);
    ctx.state().setMonitoringEnabled(true);
    await vi.advanceTimersByTimeAsync(500);
    expect(sent()).toBe(2);

    // A change that needs a restart is only logged, as a warning.
    const reports = ctx.reporter.reports.length;
    ctx.shell.method('voiceTransformSetAudioDevices', {
      ok: false,
      error: 'Stop the live voice test before changing audio devices.',
      requiresRestart: true,
    });
    ctx.state().updateConfig('qualityMode', 'low-latency');
    await vi.advanceTimersByTimeAsync(100);
    expect(ctx.state().logs[0]).toMatchObject({
      level: 'warning',
      message: 'Stop the live voice test before changing audio devices.',
    });
    expect(ctx.reporter.reports).toHaveLength(reports);
  });

  it('fails the run and the next start when the microphone goes away mid-run', async () => {
    const ctx = await running();
    ctx.shell.method('voiceTransformListAudioDevices', {
      ok: true,
      devices: DEVICES.filter((d) => d.id !== 'Blue Yeti Analog Stereo'),
    });
    await ctx.emit('voiceTransformStatus', status('error', 'The requested device is no longer available.', 1000));
    await ctx.emit('audioDevicesChanged');
    await vi.advanceTimersByTimeAsync(1000);
    // The default choice takes the lost microphone's place; with the lost one chosen again, the
    // strict start refuses with its exact text instead of switching silently.
    expect(ctx.state().inputDevices.map((d) => d.id)).toEqual(['Built-in Audio Analog Stereo']);
    expect(ctx.state().config.inputDevice).toBe('Built-in Audio Analog Stereo');
    ctx.state().updateConfig('inputDevice', 'Blue Yeti Analog Stereo');
    expect(await ctx.state().start('demo')).toMatchObject({ ok: false, error: INPUT_UNAVAILABLE });
    expect(ctx.calls('voiceTransformStart')).toHaveLength(1);
    expect(ctx.calls('voiceTransformSetAudioDevices')).toEqual([]);
  });

  it('runs on the default while the chosen microphone is away and takes it back when it returns', async () => {
    const ctx = await running();
    const sentInputs = () =>
      ctx.calls('voiceTransformSetAudioDevices').map((call) => (call as Record<string, unknown>)['inputDevice']);
    const away = DEVICES.filter((d) => d.id !== 'Blue Yeti Analog Stereo');
    ctx.shell.method('voiceTransformListAudioDevices', { ok: true, devices: away });
    await ctx.emit('audioDevicesChanged');
    await vi.advanceTimersByTimeAsync(1100);
    expect(ctx.state().config).toMatchObject({
      inputDevice: 'Built-in Audio Analog Stereo',
      chosenInputDevice: 'Blue Yeti Analog Stereo',
    });
    expect(sentInputs()).toEqual(['Built-in Audio Analog Stereo']);

    // Plugged in again, under another id.
    const replugged = device('alsa_input.usb-Blue_Yeti-02', 2, 2, { name: 'Blue Yeti Analog Stereo' });
    ctx.shell.method('voiceTransformListAudioDevices', { ok: true, devices: [...away, replugged] });
    await ctx.emit('audioDevicesChanged');
    await vi.advanceTimersByTimeAsync(5000);
    expect(ctx.state().config.inputDevice).toBe(replugged.id);
    expect(sentInputs()).toEqual(['Built-in Audio Analog Stereo', replugged.id]);
    expect(savedConfig(ctx)).toMatchObject({ inputDevice: replugged.id, chosenInputDevice: replugged.id });
  });

  it('starts over the run between an effect-only voice and a sample voice, and switches samples in place', async () => {
    const ctx = await running();
    await ctx.state().applyResolvedVoiceModel({ voiceId: 'other', refWav: '/tmp/other.wav' });
    expect(ctx.calls('voiceTransformSetVoice')).toEqual([
      { voiceId: 'other', refWav: '/tmp/other.wav', idToken: 'id-token' },
    ]);
    expect(ctx.calls('voiceTransformStop')).toEqual([]);
    // The same sample again changes nothing.
    await ctx.state().applyResolvedVoiceModel({ voiceId: 'other', refWav: ' /tmp/other.wav ' });
    expect(ctx.calls('voiceTransformSetVoice')).toHaveLength(1);

    const robot = { id: 'robot', preset: { name: 'Robot', chain: [{ type: 'gain', db: -3 }] } };
    await ctx.state().applyResolvedVoiceModel({ voiceId: 'fx_robot', refWav: '', effect: robot });
    // Never stopped in between: a stop gives the default microphone back.
    expect(ctx.calls('voiceTransformStop')).toEqual([]);
    expect(ctx.calls('voiceTransformStart')).toHaveLength(2);
    expect(ctx.calls('voiceTransformStart').at(-1)).toMatchObject({ voiceId: 'fx_robot', refWav: '', effect: robot });
    expect(ctx.calls('voiceTransformStart').at(-1)).not.toHaveProperty('session');
    expect(ctx.state().isBusyAction).toBe(false);
  });

  it('restarts when the backend says a voice switch needs it, and keeps running when it refuses', async () => {
    const ctx = await running();
    ctx.shell.method('voiceTransformSetVoice', { ok: false, status: RUNNING, requiresRestart: true });
    await ctx.state().applyResolvedVoiceModel({ voiceId: 'other', refWav: '/tmp/other.wav' });
    expect(ctx.state().logs.map((e) => e.message)).toContain('Switching voice requires restarting the voice changer.');
    expect(ctx.calls('voiceTransformStart')).toHaveLength(2);

    ctx.shell.method('voiceTransformSetVoice', { ok: false, status: RUNNING, error: 'The sample is unreadable.' });
    await ctx.state().applyResolvedVoiceModel({ voiceId: 'third', refWav: '/tmp/third.wav' });
    expect(ctx.calls('voiceTransformStart')).toHaveLength(2);
    expect(ctx.reporter.reports.at(-1)).toMatchObject({
      source: 'voice-switch',
      code: 'switch_failed',
      rateLimitMs: 60_000,
    });
    expect(ctx.state().config.refWav).toBe('/tmp/third.wav');
  });
});

describe('levels, pitch and monitoring', () => {
  it('keeps one level call in flight and sends the latest of each field afterwards', async () => {
    const ctx = await mounted();
    const first = deferred();
    ctx.shell.method('voiceTransformSetLevels', () => first.promise);
    ctx.state().setVolumes({ inputVolume: 0.5 });
    ctx.state().setVolumes({ outputVolume: 3, voiceGate: -10 });
    ctx.state().setVolumes({ inputVolume: Number.NaN });
    await settle();
    first.resolve({ ok: true });
    await settle();
    expect(ctx.calls('voiceTransformSetLevels').slice(1)).toEqual([
      { inputVolume: 0.5 },
      { outputVolume: 2, voiceGate: -20, inputVolume: 1 },
    ]);
    expect(ctx.state().config).toMatchObject({ inputVolume: 1, outputVolume: 2, voiceGate: -20 });
  });

  it('sets the pitch of the pitch effect and sends it whatever the state', async () => {
    const ctx = await mounted();
    const pitch = {
      id: 'pitch',
      preset: {
        name: 'Pitch',
        chain: [
          { type: 'pitch', semitones: 0 },
          { type: 'gain', db: 0 },
        ],
      },
    };
    await ctx.state().applyResolvedVoiceModel({ voiceId: 'fx_pitch', refWav: '', effect: pitch });
    ctx.state().setPitch(4.6);
    ctx.state().setPitch(40);
    await settle();
    const expected = (semitones: number) => ({
      effect: {
        id: 'pitch',
        preset: {
          name: 'Pitch',
          chain: [
            { type: 'pitch', semitones },
            { type: 'gain', db: 0 },
          ],
        },
      },
      voiceId: 'fx_pitch',
    });
    expect(ctx.calls('voiceTransformSetEffect')).toEqual([expected(5), expected(12)]);
    expect(ctx.state().config.pitchSemitones).toBe(12);
  });

  it('remembers the monitor device while monitoring is off', async () => {
    const ctx = await mounted();
    const { setMonitoringEnabled, selectMonitoringDevice, toggleMonitoring } = ctx.state();
    selectMonitoringDevice('Blue Yeti Analog Stereo');
    expect(ctx.state().config).toMatchObject({
      monitorEnabled: true,
      monitorDevice: 'Blue Yeti Analog Stereo',
      lastMonitorDeviceName: 'Blue Yeti Analog Stereo',
    });
    expect(ctx.state().selectedMonitorDeviceName).toBe('Blue Yeti Analog Stereo');
    selectMonitoringDevice(MONITOR_DISABLED);
    expect(ctx.state().config).toMatchObject({
      monitorEnabled: false,
      monitorDevice: 'Blue Yeti Analog Stereo',
      lastMonitorDevice: 'Blue Yeti Analog Stereo',
    });
    toggleMonitoring();
    expect(ctx.state().config).toMatchObject({ monitorEnabled: true, monitorDevice: 'Blue Yeti Analog Stereo' });
    // Without monitor devices the switch still turns on, keeping the remembered id.
    ctx.state().setMonitoringEnabled(false);
    ctx.shell.method('voiceTransformListAudioDevices', {
      ok: true,
      devices: [device('Mic', 1, 0), device('Voice Changer Output', 0, 2)],
    });
    await ctx.state().refreshDevices();
    setMonitoringEnabled(true);
    expect(ctx.state().config).toMatchObject({ monitorEnabled: true, monitorDevice: 'Blue Yeti Analog Stereo' });
  });
});

describe('log view', () => {
  it('copies the shown lines and says so for a while', async () => {
    const writeText = vi.fn(async () => undefined);
    const ctx = await mounted({ options: { clipboard: { writeText } } });
    await ctx.state().copyLogs();
    expect(writeText).toHaveBeenCalledWith(
      expect.stringMatching(/^\[\d\d:\d\d:\d\d\] INFO \(electron\) Audio devices loaded/),
    );
    expect(ctx.state().copyLogsState).toBe('copied');
    await vi.advanceTimersByTimeAsync(1500);
    expect(ctx.state().copyLogsState).toBe('idle');

    writeText.mockRejectedValueOnce(new Error('Document is not focused.'));
    await ctx.state().copyLogs();
    expect(ctx.state().copyLogsState).toBe('error');
    expect(ctx.state().logs[0]?.message).toBe('Document is not focused.');
    await vi.advanceTimersByTimeAsync(2500);
    expect(ctx.state().copyLogsState).toBe('idle');

    ctx.state().clearLogs();
    await ctx.state().copyLogs();
    expect(writeText).toHaveBeenCalledTimes(2);
  });

  it('says when there is no clipboard', async () => {
    const ctx = await mounted();
    await ctx.state().copyLogs();
    expect(ctx.state()).toMatchObject({ copyLogsState: 'error' });
    expect(ctx.state().logs[0]?.message).toBe('Clipboard is unavailable.');
  });
});
