import { afterEach, describe, expect, it, vi } from 'vitest';
import { DOWNLOAD_FAILED, DOWNLOAD_STALL_MS, MISSING_INTEGRITY } from '../voice-samples';
import { deferred, hex, mounted, refWavOf, settle, tearDownMounted } from './fixture';

afterEach(tearDownMounted);

const INTEGRITY_FAILED = 'The downloaded voice sample failed its integrity check. Please try again.';

describe('voice sample preparation', () => {
  it('downloads a missing sample once for concurrent callers, with progress, analytics and a trace', async () => {
    const ctx = await mounted({ stored: { bram: hex('b') } });
    const reply = deferred();
    ctx.backend.script('aria', reply.promise);

    const first = ctx.run().selectVoice('aria');
    const second = ctx.run().selectVoice('aria');
    await settle();
    expect(ctx.run().downloads['aria']).toEqual({ phase: 'downloading', progress: 0, error: null });
    await ctx.emit('voiceModelDownloadProgress', { voiceId: 'aria', phase: 'downloading', progress: 0.5 });
    await ctx.emit('voiceModelDownloadProgress', { voiceId: 'bram', phase: 'downloading', progress: 0.9 });
    expect(ctx.run().downloads).toEqual({ aria: { phase: 'downloading', progress: 0.5, error: null } });
    // "done" and "error" come from the reply, not from the events.
    await ctx.emit('voiceModelDownloadProgress', { voiceId: 'aria', phase: 'done', progress: 1 });
    expect(ctx.run().downloads['aria']?.phase).toBe('downloading');

    reply.resolve({ ok: true, refWav: refWavOf('aria') });
    expect(await first).toEqual({ voiceId: 'aria', refWav: refWavOf('aria') });
    expect(await second).toEqual({ voiceId: 'aria', refWav: refWavOf('aria') });
    expect(ctx.calls('downloadVoiceModel')).toEqual([
      { voiceId: 'aria', downloadUrl: 'https://cdn.quavora.test/samples/aria', expectedChecksum: hex('a') },
    ]);
    expect(ctx.run().downloads['aria']).toEqual({ phase: 'done', progress: 1, error: null });
    expect(ctx.named('voice_model_download_started')).toEqual([{ voice_id: 'aria' }]);
    expect(ctx.named('voice_model_download_completed')).toEqual([{ voice_id: 'aria', duration_seconds: 0 }]);
    expect(ctx.traces).toEqual([
      expect.objectContaining({
        name: 'voice_sample_preparation',
        engineVariant: 'unknown',
        cacheState: 'cold',
        outcome: 'success',
      }),
    ]);
    expect(ctx.logLines().reverse()).toEqual(
      expect.arrayContaining([
        `info [aria] Checking local sample (expectedChecksum=${hex('a')}, sample=sha256:${hex('A')}, checksum=none)...`,
        'info [aria] Download already in progress; waiting for it to finish.',
        'info [aria] Voice sample not found locally (exists=false, checksumMatch=false). Starting download...',
        'info [aria] Voice sample ready.',
      ]),
    );

    // Stored now: the next preparation finds it and drops the card's state.
    expect(await ctx.run().selectVoice('aria')).toEqual({ voiceId: 'aria', refWav: refWavOf('aria') });
    expect(ctx.calls('downloadVoiceModel')).toHaveLength(1);
    expect(ctx.run().downloads).toEqual({});
  });

  it('retries once after an integrity failure, with the checksum of the refreshed library', async () => {
    const ctx = await mounted();
    ctx.backend.script('aria', { ok: false, error: INTEGRITY_FAILED });
    ctx.product.voices = ctx.product.voices.map((voice) =>
      voice.id === 'aria' ? { ...voice, realtime_sample_checksum: hex('d') } : voice,
    );

    expect(await ctx.run().selectVoice('aria')).toEqual({ voiceId: 'aria', refWav: refWavOf('aria') });
    expect(
      ctx.calls('downloadVoiceModel').map((payload) => (payload as { expectedChecksum: string }).expectedChecksum),
    ).toEqual([hex('a'), hex('d')]);
    // A fresh link before each try; the refreshed library is stored.
    expect(ctx.product.count('/api/v1/realtime/voices/aria/download')).toBe(2);
    expect(ctx.account.getState().voiceLibrary.find((voice) => voice.id === 'aria')?.realtime_sample_checksum).toBe(
      hex('d'),
    );
  });

  it.each([
    ['a checksum that is not 64 hexadecimal digits', 'odd', [], MISSING_INTEGRITY, 0],
    [
      'a second integrity failure',
      'aria',
      [
        { ok: false, error: INTEGRITY_FAILED },
        { ok: false, error: INTEGRITY_FAILED },
      ],
      INTEGRITY_FAILED,
      2,
    ],
    ['a failure without a text', 'bram', [{ ok: false }], DOWNLOAD_FAILED, 1],
  ])('fails on %s', async (_case, voiceId, replies, message, downloads) => {
    const ctx = await mounted();
    ctx.backend.script(voiceId, ...replies);

    expect(await ctx.run().selectVoice(voiceId)).toBeNull();
    expect(ctx.calls('downloadVoiceModel')).toHaveLength(downloads);
    expect(ctx.run().downloads[voiceId]).toEqual({ phase: 'error', progress: 0, error: message });
    expect(ctx.reporter.reports).toContainEqual(
      expect.objectContaining({ source: 'voice-download', rateLimitMs: 60_000, detail: message }),
    );
    expect(ctx.named('voice_model_download_failed')).toEqual([{ voice_id: voiceId, error: message.slice(0, 100) }]);
    expect(ctx.traces.at(-1)).toMatchObject({ name: 'voice_sample_preparation', outcome: 'failure' });
    expect(ctx.logLines()).toContain(`error [${voiceId}] Download exception: ${message}`);
  });

  it('effect-only voices need no sample; a voice with both gets its effect; unknown voices give nothing', async () => {
    const ctx = await mounted({ stored: { monster: hex('c') } });
    expect(await ctx.run().selectVoice('fx_robot')).toEqual({
      voiceId: 'fx_robot',
      refWav: '',
      effect: { id: 'robot', preset: { name: 'Robot', chain: [] } },
    });
    expect(await ctx.run().selectVoice('monster')).toMatchObject({
      refWav: refWavOf('monster'),
      effect: { id: 'monster_stack' },
    });
    expect(await ctx.run().selectVoice('gone')).toBeNull();
    expect(ctx.logLines()).toContain('warning [gone] Voice not found in library.');
    expect(ctx.calls('checkVoiceModel')).toEqual([{ voiceId: 'monster', expectedChecksum: hex('c') }]);
  });

  it('a voice without a checksum looks again with the refreshed library before it downloads', async () => {
    const ctx = await mounted({ stored: { nova: hex('e') } });
    ctx.product.voices = ctx.product.voices.map((voice) =>
      voice.id === 'nova' ? { ...voice, realtime_sample_checksum: hex('e') } : voice,
    );
    expect(await ctx.run().selectVoice('nova')).toEqual({ voiceId: 'nova', refWav: refWavOf('nova') });
    expect(ctx.calls('checkVoiceModel')).toEqual([
      { voiceId: 'nova', expectedChecksum: null },
      { voiceId: 'nova', expectedChecksum: hex('e') },
    ]);
    expect(ctx.logLines()).toContain(`info [nova] Refreshed library checksum=${hex('e')}.`);

    // Without the library the download follows, and has no checksum to check against.
    ctx.backend.stored.clear();
    ctx.product.failLibrary = true;
    ctx.account.getState().setVoiceLibrary([{ id: 'nova', name: 'Nova' }]);
    expect(await ctx.run().selectVoice('nova')).toBeNull();
    expect(ctx.logLines()).toContain('warning [nova] Could not refresh voice list: Library unavailable.');
    expect(ctx.run().downloads['nova']?.error).toBe(MISSING_INTEGRITY);
  });

  it('a download that receives nothing for 10 s says that it waits; bytes arriving take that back', async () => {
    const ctx = await mounted();
    const reply = deferred();
    ctx.backend.script('aria', reply.promise);
    const preparation = ctx.run().selectVoice('aria');
    await settle();
    const aria = () => ctx.run().downloads['aria'];
    expect(aria()).toEqual({ phase: 'downloading', progress: 0, error: null });

    await vi.advanceTimersByTimeAsync(DOWNLOAD_STALL_MS - 1);
    expect(aria()?.stalled).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(aria()).toEqual({ phase: 'downloading', progress: 0, error: null, stalled: true });
    // Another try answering (nothing received yet) is no progress.
    await ctx.emit('voiceModelDownloadProgress', {
      voiceId: 'aria',
      phase: 'downloading',
      progress: 0,
      receivedBytes: 0,
    });
    expect(aria()?.stalled).toBe(true);

    // Bytes of an answer without a length: the ring again, for another 10 s without more.
    await ctx.emit('voiceModelDownloadProgress', {
      voiceId: 'aria',
      phase: 'downloading',
      progress: null,
      receivedBytes: 4096,
    });
    expect(aria()).toEqual({ phase: 'downloading', progress: 0, error: null });
    await vi.advanceTimersByTimeAsync(DOWNLOAD_STALL_MS / 2);
    await ctx.emit('voiceModelDownloadProgress', { voiceId: 'aria', phase: 'downloading', progress: 0.5 });
    await vi.advanceTimersByTimeAsync(DOWNLOAD_STALL_MS - 1);
    expect(aria()).toEqual({ phase: 'downloading', progress: 0.5, error: null });
    await vi.advanceTimersByTimeAsync(1);
    expect(aria()).toEqual({ phase: 'downloading', progress: 0.5, error: null, stalled: true });

    // Preparing the package never waits; the end is the reply's.
    await ctx.emit('voiceModelDownloadProgress', { voiceId: 'aria', phase: 'extracting', progress: 0 });
    await vi.advanceTimersByTimeAsync(DOWNLOAD_STALL_MS);
    expect(aria()).toEqual({ phase: 'extracting', progress: 0, error: null });
    reply.resolve({ ok: true, refWav: refWavOf('aria') });
    expect(await preparation).toEqual({ voiceId: 'aria', refWav: refWavOf('aria') });
    expect(aria()).toEqual({ phase: 'done', progress: 1, error: null });
  });

  it('Cancel ends the download in the backend with no later try, and the card is as before', async () => {
    const ctx = await mounted();
    const reply = deferred();
    ctx.backend.script('aria', reply.promise);
    const preparation = ctx.run().selectVoice('aria');
    const joined = ctx.run().selectVoice('aria');
    await settle();
    await vi.advanceTimersByTimeAsync(DOWNLOAD_STALL_MS);
    expect(ctx.run().downloads['aria']?.stalled).toBe(true);

    ctx.run().cancelDownload('aria');
    expect(ctx.run().downloads).toEqual({});
    expect(await preparation).toBeNull();
    expect(await joined).toBeNull();
    expect(ctx.calls('cancelVoiceModelDownload')).toEqual([{ voiceId: 'aria' }]);
    // The cancelled download's own answer (here one that would be tried again) and its events
    // change nothing, and no second try follows.
    reply.resolve({ ok: false, error: INTEGRITY_FAILED });
    await ctx.emit('voiceModelDownloadProgress', { voiceId: 'aria', phase: 'downloading', progress: 0.9 });
    await vi.advanceTimersByTimeAsync(DOWNLOAD_STALL_MS);
    expect(ctx.calls('downloadVoiceModel')).toHaveLength(1);
    expect(ctx.product.count('/api/v1/realtime/voices/aria/download')).toBe(1);
    expect(ctx.run().downloads).toEqual({});
    expect(ctx.reporter.reports).toEqual([]);
    expect(ctx.named('voice_model_download_failed')).toEqual([]);
    expect(ctx.traces.at(-1)).toMatchObject({ name: 'voice_sample_preparation', outcome: 'cancelled' });
    expect(ctx.logLines()).toContain('info [aria] Download cancelled.');

    // Chosen again, the voice downloads anew.
    expect(await ctx.run().selectVoice('aria')).toEqual({ voiceId: 'aria', refWav: refWavOf('aria') });
    expect(ctx.calls('downloadVoiceModel')).toHaveLength(2);
  });
});
