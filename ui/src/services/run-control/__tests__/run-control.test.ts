import { afterEach, describe, expect, it, vi } from 'vitest';
import type { VoiceEntry } from '../../api/library';
import { CHIME_DELAY_MS } from '../chimes';
import { downloadFailureKey, voiceErrorKey } from '../error-text';
import {
  DEFAULT_MIC_NOTICE_MS,
  FEEDBACK_OPEN_MS,
  FEEDBACK_THANKS_MS,
  NO_SAMPLE_SELECTED,
  SELECTED_VOICE_KEY,
  START_AFTER_FAILED_DOWNLOAD,
  START_WHILE_DOWNLOADING,
  TRAY_RECENT_KEY,
  trayVoices,
  VOICE_PREWARM_DELAY_MS,
} from '../run-control';
import { SESSION_FEEDBACK_KEY } from '../feedback';
import { INPUT_UNAVAILABLE, NO_MICROPHONE, OUTPUT_UNAVAILABLE } from '../../devices/matching';
import { VOICE_CONFIG_KEY } from '../../voice-changer/config';
import { MISSING_INTEGRITY } from '../voice-samples';
import { SAMPLE_UNAVAILABLE } from '../../api/voices';
import { deferred, hex, IDLE, mounted, refWavOf, RUNNING, settle, status, tearDownMounted } from './fixture';

afterEach(tearDownMounted);

type Ctx = Awaited<ReturnType<typeof mounted>>;

const lastTrayVoices = (ctx: Ctx) => ctx.shell.callsOf('set_tray_voices').at(-1);
const stored = (ctx: Ctx, key: string) => ctx.api.loadStoreSync(key);
const STORED = { aria: hex('a'), bram: hex('b'), monster: hex('c') };

// A run that the backend reports as running from `startedAt` and stops `ms` later.
async function runFor(ctx: Ctx, ms: number, runId = 'run-1') {
  await ctx.emit('voiceTransformStatus', { ...status('starting'), startedAt: null });
  await ctx.emit('voiceTransformStatus', { ...RUNNING, runId, startedAt: Date.now(), updatedAt: Date.now() });
  await vi.advanceTimersByTimeAsync(ms);
  await ctx.emit('voiceTransformStatus', { ...IDLE, updatedAt: Date.now() });
}

describe('selection', () => {
  it('two quick selections: only the last applies, and the first download never switches the voice', async () => {
    const ctx = await mounted({ stored: { bram: hex('b') } });
    const aria = deferred();
    ctx.backend.script('aria', aria.promise);

    const first = ctx.run().onSelectVoice('aria');
    await settle();
    const second = ctx.run().onSelectVoice('bram');
    await second;
    expect(ctx.state().config.refWav).toBe(refWavOf('bram'));
    aria.resolve({ ok: true, refWav: refWavOf('aria') });
    await first;
    await settle();

    expect(ctx.run().selectedVoiceId).toBe('bram');
    expect(ctx.state().config.refWav).toBe(refWavOf('bram'));
    expect(ctx.named('voice_selected')).toEqual([{ voice_id: 'aria' }, { voice_id: 'bram' }]);
    expect(stored(ctx, SELECTED_VOICE_KEY)).toBe('bram');
    expect(JSON.parse(stored(ctx, TRAY_RECENT_KEY)!)).toEqual(['bram', 'aria']);
    expect(lastTrayVoices(ctx)).toEqual({
      selectedVoiceId: 'bram',
      voices: [
        { id: 'bram', name: 'Bram' },
        { id: 'aria', name: 'Aria' },
        { id: 'nova', name: 'Nova' },
        { id: 'monster', name: 'Monster' },
        { id: 'fx_robot', name: 'Robot' },
      ],
      voiceLabel: 'Voice',
    });
  });

  it('a voice whose download fails stays selected with its failure; a cancelled one gives the selection back', async () => {
    const ctx = await mounted({ store: { [SELECTED_VOICE_KEY]: 'bram' }, stored: { bram: hex('b') } });
    expect(ctx.state().config.refWav).toBe(refWavOf('bram'));
    ctx.backend.script('aria', { ok: false, error: 'HTTP status server error (500 Internal Server Error)' });

    await ctx.run().onSelectVoice('aria');
    await settle();
    // Never the voice before it in silence: the failed voice is the selected one, its card says
    // why, and the sample in use is not switched.
    expect(ctx.run().selectedVoiceId).toBe('aria');
    expect(ctx.state().config.refWav).toBe(refWavOf('bram'));
    expect(ctx.run().downloads['aria']).toMatchObject({
      phase: 'error',
      error: 'HTTP status server error (500 Internal Server Error)',
    });
    expect(ctx.logLines()).toContain(`error ${NO_SAMPLE_SELECTED}`);

    // Cancelled: the user went back on the choice, so the voice before it is selected again.
    await ctx.run().onSelectVoice('bram');
    const reply = deferred();
    ctx.backend.script('monster', reply.promise);
    const selection = ctx.run().onSelectVoice('monster');
    await settle();
    expect(ctx.run().selectedVoiceId).toBe('monster');
    ctx.run().cancelDownload('monster');
    await selection;
    expect(ctx.run().selectedVoiceId).toBe('bram');
    expect(ctx.run().downloads['monster']).toBeUndefined();
    expect(ctx.state().config.refWav).toBe(refWavOf('bram'));
  });

  it('an unknown stored voice gives way to the library’s first, which is prepared and applied', async () => {
    const ctx = await mounted({ store: { [SELECTED_VOICE_KEY]: 'retired' }, stored: STORED });
    expect(ctx.run().selectedVoiceId).toBe('aria');
    expect(ctx.state().config.refWav).toBe(refWavOf('aria'));
    // Arriving later, a library only makes a choice when there was none.
    ctx.account.getState().setVoiceLibrary([]);
    ctx.account.getState().setVoiceLibrary([{ id: 'bram', name: 'Bram', realtime_sample_checksum: hex('b') }]);
    await settle();
    expect(ctx.run().selectedVoiceId).toBe('bram');
    expect(ctx.state().config.refWav).toBe(refWavOf('bram'));
  });

  it('the tray offers recent voices first, skips those gone and fills up from the library', () => {
    const library: VoiceEntry[] = ['a', 'b', 'c', 'd', 'e', 'f'].map((id) => ({ id, name: id.toUpperCase() }));
    const name = (voice: VoiceEntry) => voice.name ?? '';
    expect(trayVoices(['e', 'gone', 'b'], library, name).map((voice) => voice.id)).toEqual(['e', 'b', 'a', 'c', 'd']);
    expect(trayVoices([], library.slice(0, 2), name)).toEqual([
      { id: 'a', name: 'A' },
      { id: 'b', name: 'B' },
    ]);
  });

  it('tray and shortcut events select voices, quality and monitoring', async () => {
    const ctx = await mounted({ stored: STORED });
    ctx.shell.emit('tray-voice-selected', 'monster');
    await settle();
    expect(ctx.run().selectedVoiceId).toBe('monster');
    expect(ctx.state().config.effect?.id).toBe('monster_stack');

    ctx.shell.emit('tray-quality-selected', 'low-latency');
    ctx.shell.emit('tray-monitoring-toggled');
    await settle();
    expect(ctx.shell.callsOf('set_tray_audio_controls').at(-1)).toMatchObject({
      qualityMode: 'low-latency',
      monitorEnabled: true,
    });

    ctx.account
      .getState()
      .setVoiceLibrary([
        ...ctx.account.getState().voiceLibrary,
        { id: 'fx_clean_mic', effect: { id: 'clean_mic', preset: { name: 'Clean mic', chain: [] } } },
      ]);
    ctx.run().shortcutActions.cleanMic();
    await settle();
    expect(ctx.run().selectedVoiceId).toBe('fx_clean_mic');
    ctx.run().shortcutActions.cleanMic();
    await settle();
    expect(ctx.run().selectedVoiceId).toBe('monster');
  });
});

describe('start and stop', () => {
  it('starts the prepared voice with the session, and a tray toggle while starting stops it', async () => {
    const ctx = await mounted({
      store: {
        [SELECTED_VOICE_KEY]: 'monster',
        [VOICE_CONFIG_KEY]: JSON.stringify({ outputDevice: 'Voice Changer Output' }),
      },
      stored: STORED,
      run: { virtualMicStatus: () => ({ outputMatch: 'Voice Changer Output' }) },
    });
    const start = deferred();
    ctx.shell.method('voiceTransformStart', () => start.promise);

    ctx.shell.emit('toggle-voice-changer');
    await settle();
    expect(ctx.state().status.state).toBe('starting');
    expect(ctx.calls('voiceTransformStart')).toEqual([
      expect.objectContaining({
        voiceId: 'monster',
        refWav: refWavOf('monster'),
        effect: expect.objectContaining({ id: 'monster_stack' }),
        session: { trigger: 'tray', virtualMicOutput: true },
      }),
    ]);
    expect(ctx.named('voice_changer_started')).toEqual([
      { voice_id: 'monster', trigger: 'tray', output_is_virtual_mic: true },
    ]);

    ctx.shell.emit('toggle-voice-changer');
    await settle();
    expect(ctx.calls('voiceTransformStop')).toHaveLength(1);
    start.resolve({ ok: true, status: IDLE });
    await settle();
    expect(ctx.state().status.state).toBe('idle');
    expect(ctx.traces).toEqual([
      expect.objectContaining({ name: 'voice_changer_startup', outcome: 'cancelled', engineVariant: 'unknown' }),
    ]);
    // Both tray toggles report back what they ended with.
    expect(
      ctx.shell
        .callsOf('set_tray_state')
        .map((args) => args['status'])
        .slice(-2),
    ).toEqual(['idle', 'idle']);
  });

  it('a developer’s reference override replaces the voice; without a usable voice nothing starts', async () => {
    const override = () => ({ refWav: '/home/dev/reference.wav' });
    const developer = await mounted({
      run: { referenceOverride: override, user: () => ({ uid: 'u', email: 'dev@quavora.app' }) },
    });
    await developer.run().toggleVoiceChanger();
    expect(developer.calls('voiceTransformStart')).toEqual([
      expect.objectContaining({ voiceId: 'dev-override', refWav: '/home/dev/reference.wav', effect: null }),
    ]);
    await developer.tearDown();

    // A voice whose sample failed to download (its checksum is no SHA-256) says so where a failed
    // start shows.
    const ctx = await mounted({ store: { [SELECTED_VOICE_KEY]: 'odd' }, run: { referenceOverride: override } });
    expect(ctx.run().downloads['odd']).toMatchObject({ phase: 'error', error: MISSING_INTEGRITY });
    expect(await ctx.run().toggleVoiceChanger()).toBe('error');
    expect(ctx.logLines()).toContain(`error ${START_AFTER_FAILED_DOWNLOAD}`);
    expect(ctx.run().errorNotice).toMatchObject({ textKey: 'voiceError.sampleFailed' });
    expect(ctx.calls('voiceTransformStart')).toEqual([]);
  });

  it('a start while the selected voice downloads says so at once, and the notice goes with the download', async () => {
    const ctx = await mounted({ stored: { bram: hex('b') } });
    const reply = deferred();
    ctx.backend.script('aria', reply.promise);
    void ctx.run().onSelectVoice('aria');
    await settle();
    expect(ctx.run().downloads['aria']?.phase).toBe('downloading');

    // From the dock, the tray or a shortcut alike: nothing starts, and the user is told why.
    expect(await ctx.run().toggleVoiceChanger()).toBe('idle');
    expect(ctx.run().errorNotice).toMatchObject({
      message: START_WHILE_DOWNLOADING,
      textKey: 'voiceError.stillDownloading',
    });
    expect(ctx.logLines()).toContain(`error ${START_WHILE_DOWNLOADING}`);
    expect(ctx.calls('voiceTransformStart')).toEqual([]);

    reply.resolve({ ok: true, refWav: refWavOf('aria') });
    await settle();
    expect(ctx.run().errorNotice).toBeNull();
    expect(await ctx.run().toggleVoiceChanger()).toBe('running');
    expect(ctx.calls('voiceTransformStart')).toEqual([expect.objectContaining({ voiceId: 'aria' })]);
  });

  it('a start that finds the sample missing is told as soon as the download begins', async () => {
    const ctx = await mounted({ store: { [SELECTED_VOICE_KEY]: 'bram' }, stored: { bram: hex('b') } });
    ctx.backend.stored.clear();
    const reply = deferred();
    ctx.backend.script('bram', reply.promise);
    const start = ctx.run().toggleVoiceChanger('tray');
    expect(await start).toBe('idle');
    expect(ctx.run().errorNotice?.textKey).toBe('voiceError.stillDownloading');
    ctx.run().dismissErrorNotice();
    expect(ctx.run().errorNotice).toBeNull();
    reply.resolve({ ok: false, error: 'error sending request: Could not resolve host: cdn.quavora.test' });
    await settle();
    expect(ctx.run().downloads['bram']).toMatchObject({ phase: 'error' });
    expect(ctx.calls('voiceTransformStart')).toEqual([]);
  });

  it('the global shortcuts only start when stopped and only stop when running', async () => {
    const ctx = await mounted();
    ctx.run().shortcutActions.voiceOff();
    await settle();
    expect(ctx.calls('voiceTransformStop')).toEqual([]);
    ctx.run().shortcutActions.voiceOn();
    await settle();
    expect(ctx.state().status.state).toBe('running');
    ctx.run().shortcutActions.voiceOn();
    ctx.run().shortcutActions.voiceOff();
    await settle();
    expect(ctx.calls('voiceTransformStart')).toHaveLength(1);
    expect(ctx.calls('voiceTransformStop')).toHaveLength(1);
  });
});

describe('run outcomes', () => {
  it('sends the activation, the failure and the stop of runs', async () => {
    const ctx = await mounted();
    ctx.shell.method('voiceTransformStart', async () => {
      await new Promise((resolve) => setTimeout(resolve, 1200));
      return { ok: true, status: { ...RUNNING, runId: 'run-7' } };
    });
    const started = ctx.run().toggleVoiceChanger();
    await vi.advanceTimersByTimeAsync(1200);
    expect(await started).toBe('running');
    expect(ctx.named('voice_changer_activated')).toEqual([{ voice_id: 'fx_robot', startup_duration_ms: 1200 }]);
    expect(ctx.firstVoiceChanges()).toBe(1);
    expect(ctx.traces).toEqual([
      expect.objectContaining({ name: 'voice_changer_startup', outcome: 'success', durationMs: 1200 }),
    ]);

    await vi.advanceTimersByTimeAsync(90_000);
    await ctx.emit('voiceTransformStatus', { ...status('error', 'Engine process exited unexpectedly.'), startedAt: 5 });
    expect(ctx.named('voice_changer_stopped')).toEqual([
      { voice_id: 'fx_robot', duration_seconds: 90, reason: 'error' },
    ]);
    // A broken run asks for no feedback.
    expect(ctx.run().feedback).toBeNull();

    ctx.shell.method('voiceTransformStart', {
      ok: false,
      error: 'Input device lost',
      status: status('error', 'Input device lost'),
    });
    expect(await ctx.run().toggleVoiceChanger()).toBe('error');
    expect(ctx.named('voice_changer_start_failed')).toEqual([
      { voice_id: 'fx_robot', error: 'Input device lost', error_code: 'audio_input_failed' },
    ]);
    expect(ctx.traces.at(-1)).toMatchObject({ outcome: 'failure' });
  });

  it('asks for feedback after a minute-long run, thanks and closes; not again the same day', async () => {
    const ctx = await mounted({ store: { [SELECTED_VOICE_KEY]: 'bram' }, stored: STORED });
    await runFor(ctx, 59_000);
    expect(ctx.run().feedback).toBeNull();

    await runFor(ctx, 61_000, 'run-2');
    expect(ctx.run().feedback).toEqual({ voiceId: 'bram', runId: 'run-2', qualityMode: 'adaptive', answered: false });
    ctx.run().answerFeedback(-1);
    await settle();
    expect(ctx.product.requests.filter((request) => request.path === '/api/v1/realtime/feedback')).toEqual([
      {
        method: 'POST',
        path: '/api/v1/realtime/feedback',
        body: { voiceId: 'bram', rating: -1, runId: 'run-2', qualityMode: 'adaptive' },
      },
    ]);
    expect(ctx.run().feedback?.answered).toBe(true);
    await vi.advanceTimersByTimeAsync(FEEDBACK_THANKS_MS);
    expect(ctx.run().feedback).toBeNull();
    expect(JSON.parse(stored(ctx, SESSION_FEEDBACK_KEY)!)).toEqual({
      lastAskedAt: expect.any(Number),
      answered: { bram: expect.any(Number) },
    });

    await runFor(ctx, 61_000, 'run-3');
    expect(ctx.run().feedback).toBeNull();
  });

  it('an unanswered prompt closes after 30 s, or when the next start begins', async () => {
    const ctx = await mounted();
    await runFor(ctx, 60_000);
    expect(ctx.run().feedback).not.toBeNull();
    await vi.advanceTimersByTimeAsync(FEEDBACK_OPEN_MS);
    expect(ctx.run().feedback).toBeNull();

    await vi.advanceTimersByTimeAsync(86_400_000);
    await runFor(ctx, 60_000);
    expect(ctx.run().feedback).not.toBeNull();
    await ctx.emit('voiceTransformStatus', status('starting'));
    expect(ctx.run().feedback).toBeNull();
  });

  it('chimes 500 ms after a change, never twice in a row, and only with sound effects on', async () => {
    const ctx = await mounted();
    const chimes = () => ctx.sounds.map((sound) => [sound.url.includes('deactivated') ? 'off' : 'on', sound.volume]);

    // Started and stopped within 500 ms: no activation chime, and the first stop chime plays.
    await ctx.emit('voiceTransformStatus', RUNNING);
    await ctx.emit('voiceTransformStatus', IDLE);
    await vi.advanceTimersByTimeAsync(CHIME_DELAY_MS);
    expect(chimes()).toEqual([['off', 0.33]]);

    await ctx.emit('voiceTransformStatus', RUNNING);
    await vi.advanceTimersByTimeAsync(CHIME_DELAY_MS);
    await ctx.emit('voiceTransformStatus', IDLE);
    await ctx.emit('voiceTransformStatus', RUNNING);
    await vi.advanceTimersByTimeAsync(CHIME_DELAY_MS);
    // The activation chime played last: the second request for it plays nothing.
    expect(chimes()).toEqual([
      ['off', 0.33],
      ['on', 0.2],
    ]);

    ctx.shell.command('native_get_app_settings', { soundEffects: false });
    await ctx.emit('voiceTransformStatus', status('error', 'Engine process exited unexpectedly.'));
    await vi.advanceTimersByTimeAsync(CHIME_DELAY_MS);
    expect(chimes()).toHaveLength(2);
  });
});

describe('notices', () => {
  it('the default-microphone notice shows 6 s once per run; the error notice until dismissed', async () => {
    const ctx = await mounted();
    const switched = { ...RUNNING, defaultMicSwitched: true, startedAt: 1000 };
    await ctx.emit('voiceTransformStatus', switched);
    expect(ctx.run().defaultMicNotice).toBe(true);
    await vi.advanceTimersByTimeAsync(DEFAULT_MIC_NOTICE_MS);
    expect(ctx.run().defaultMicNotice).toBe(false);
    await ctx.emit('voiceTransformStatus', { ...switched, updatedAt: Date.now() });
    expect(ctx.run().defaultMicNotice).toBe(false);

    const broken = { ...status('error', OUTPUT_UNAVAILABLE), updatedAt: 5000 };
    await ctx.emit('voiceTransformStatus', broken);
    expect(ctx.run().errorNotice).toEqual({
      message: OUTPUT_UNAVAILABLE,
      textKey: 'voiceError.outputMissing',
      updatedAt: 5000,
    });
    ctx.run().dismissErrorNotice();
    await ctx.emit('voiceTransformStatus', { ...broken });
    expect(ctx.run().errorNotice).toBeNull();
    await ctx.emit('voiceTransformStatus', { ...broken, updatedAt: 6000 });
    expect(ctx.run().errorNotice?.updatedAt).toBe(6000);
  });

  it.each([
    [NO_MICROPHONE, 'voiceError.noMicrophone'],
    [INPUT_UNAVAILABLE, 'voiceError.microphoneMissing'],
    [OUTPUT_UNAVAILABLE, 'voiceError.outputMissing'],
    ['Failed to open input device "Yeti"', 'voiceError.microphoneFailed'],
    ['Failed to open output device', 'voiceError.outputFailed'],
    ['No space left (os error 28)', 'voiceError.diskFull'],
    ['Engine process exited unexpectedly.', 'voiceError.generic'],
  ])('a status message %j shows %s', (message, key) => {
    expect(voiceErrorKey(message)).toBe(key);
  });

  // The backend's failure texts of a voice-sample download, in a few words.
  it.each([
    ['error sending request: Connection refused (os error 111)', 'voice.downloadConnection'],
    ['request or response body error: the connection broke off', 'voice.downloadConnection'],
    ['error sending request: operation timed out', 'voice.downloadConnection'],
    ['HTTP status server error (503 Service Unavailable)', 'voice.downloadServer'],
    ['HTTP status client error (429 Too Many Requests)', 'voice.downloadServer'],
    ['error following redirect: Maximum (5) redirects followed', 'voice.downloadRedirects'],
    ['HTTP status client error (404 Not Found)', 'voice.downloadUnavailable'],
    [SAMPLE_UNAVAILABLE, 'voice.downloadUnavailable'],
    [MISSING_INTEGRITY, 'voice.downloadUnavailable'],
    ['error sending request: Could not resolve host: cdn.quavora.test', 'voice.downloadConnection'],
    [
      'error sending request: Failed to connect to cdn.quavora.test port 443: Network is unreachable',
      'voice.downloadConnection',
    ],
    [
      'request or response body error: Operation timed out after 90000 milliseconds with 4096 out of 8192 bytes received',
      'voice.downloadConnection',
    ],
    ['The downloaded voice sample failed its integrity check. Please try again.', 'voice.downloadDamaged'],
    ['The downloaded voice sample is incomplete.', 'voice.downloadConnection'],
    ['CRC error', 'voice.downloadDamaged'],
    ['Not a zip archive', 'voice.downloadDamaged'],
    ['Could not write /home/a/refs/aria.wav: No space left on device (os error 28)', 'voice.downloadNoSpace'],
    ['Voice sample download failed.', null],
    [null, null],
  ])('a download failure %j reads %s', (message, key) => {
    expect(downloadFailureKey(message)).toBe(key);
  });
});

describe('prewarm and automatic start', () => {
  it('prewarms with the selected voice 300 ms after the runtime is idle and ready; changes meanwhile re-arm', async () => {
    const ctx = await mounted({ store: { [SELECTED_VOICE_KEY]: 'bram' }, stored: STORED });
    ctx.shell.method('voiceTransformGetRuntimeInfo', { ready: true, platformKey: 'linux-x86_64-cpu' });
    await ctx.state().loadRuntimeInfo();
    await vi.advanceTimersByTimeAsync(VOICE_PREWARM_DELAY_MS - 1);
    await ctx.run().onSelectVoice('aria');
    await vi.advanceTimersByTimeAsync(VOICE_PREWARM_DELAY_MS - 1);
    expect(ctx.calls('voiceTransformPrewarm')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(ctx.calls('voiceTransformPrewarm')).toEqual([{ refWav: refWavOf('aria') }]);

    // Not while running; again after the stop; an effect-only voice prewarms the engine alone.
    await ctx.emit('voiceTransformStatus', RUNNING);
    await ctx.run().onSelectVoice('fx_robot');
    await vi.advanceTimersByTimeAsync(VOICE_PREWARM_DELAY_MS);
    expect(ctx.calls('voiceTransformPrewarm')).toHaveLength(1);
    await ctx.emit('voiceTransformStatus', IDLE);
    await vi.advanceTimersByTimeAsync(VOICE_PREWARM_DELAY_MS);
    expect(ctx.calls('voiceTransformPrewarm')).toEqual([{ refWav: refWavOf('aria') }, undefined]);
  });

  it('starts by itself once per page when the settings ask for it', async () => {
    const page = { autoStartChecked: false };
    const ctx = await mounted({ run: { page } });
    ctx.shell.command('native_get_app_settings', { autoStartVoiceChanger: true });
    ctx.shell.method('voiceTransformGetRuntimeInfo', { ready: true, platformKey: 'linux-x86_64-cpu' });
    await ctx.state().loadRuntimeInfo();
    await settle();
    expect(ctx.calls('voiceTransformStart')).toEqual([
      expect.objectContaining({ session: { trigger: 'autostart', virtualMicOutput: false } }),
    ]);
    await ctx.tearDown();

    const again = await mounted({ run: { page } });
    again.shell.command('native_get_app_settings', { autoStartVoiceChanger: true });
    again.shell.method('voiceTransformGetRuntimeInfo', { ready: true, platformKey: 'linux-x86_64-cpu' });
    await again.state().loadRuntimeInfo();
    await settle();
    expect(again.calls('voiceTransformStart')).toEqual([]);
  });
});

describe('disposal', () => {
  it('ends the prewarm, feedback and chime timers it armed', async () => {
    const ctx = await mounted();
    const timers = vi.getTimerCount();
    ctx.shell.method('voiceTransformGetRuntimeInfo', { ready: true, platformKey: 'linux-x86_64-cpu' });
    await ctx.state().loadRuntimeInfo();
    await runFor(ctx, 60_000);
    expect(ctx.run().feedback).not.toBeNull();
    expect(vi.getTimerCount()).toBe(timers + 3);
    ctx.control.dispose();
    expect(vi.getTimerCount()).toBe(timers);
    await vi.advanceTimersByTimeAsync(FEEDBACK_OPEN_MS);
    expect(ctx.calls('voiceTransformPrewarm')).toEqual([]);
  });
});
