import { describe, expect, it, vi } from 'vitest';
import { createCreationFlow, type CreationDeps } from '../creation';
import { CustomVoiceError } from '../errors';
import type { Recording, RecordingHandlers } from '../recorder';
import type { PreparedSample } from '../sample';

const SAMPLE: PreparedSample = {
  wav: new Blob(['wav'], { type: 'audio/wav' }),
  checksum: 'c'.repeat(64),
  durationMs: 12_345,
};

function setup(overrides: Partial<CreationDeps> = {}) {
  let handlers: RecordingHandlers | undefined;
  const recording: Recording = {
    stop: vi.fn(() => handlers?.onFinished(new File(['rec'], 'recording.webm', { type: 'audio/webm' }))),
    cancel: vi.fn(),
  };
  const deps = {
    convert: vi.fn(async (_file: Blob, _name: string, progress: (p: number) => void, _signal?: AbortSignal) => {
      progress(0.5);
      return new ArrayBuffer(8);
    }),
    prepare: vi.fn(async () => SAMPLE),
    prepareImage: vi.fn(async () => new Blob(['webp'], { type: 'image/webp' })),
    record: vi.fn(async (h: RecordingHandlers) => {
      handlers = h;
      return recording;
    }),
    create: vi.fn(async () => 'custom-1'),
    refreshLibrary: vi.fn(async () => undefined),
    selectVoice: vi.fn(async () => null),
    onClose: vi.fn(),
    objectUrl: { create: vi.fn(() => 'blob:x'), revoke: vi.fn() },
    ...overrides,
  };
  const flow = createCreationFlow(deps);
  return {
    flow,
    deps: deps as typeof deps & { prepare: ReturnType<typeof vi.fn> },
    recording,
    handlers: () => handlers!,
  };
}

async function ready(flow: ReturnType<typeof setup>['flow']) {
  await flow.chooseFile(new File(['media'], 'talk.mp3'));
  await flow.primary();
  flow.setName('  Radio  ');
}

describe('the creation flow', () => {
  it('makes a chosen file a sample, then creates once, refreshes, prepares the voice and closes', async () => {
    const { flow, deps } = setup();
    await flow.chooseFile(new File(['media'], 'talk.mp3'));
    expect(deps.convert).toHaveBeenCalledWith(
      expect.any(File),
      'talk.mp3',
      expect.any(Function),
      expect.any(AbortSignal),
    );
    expect(flow.getState()).toMatchObject({
      sample: SAMPLE,
      sampleUrl: 'blob:x',
      sourceName: 'talk.mp3',
      work: 'idle',
      progress: 0.5,
    });
    await flow.primary();
    expect(flow.getState().step).toBe(2);
    expect(flow.canContinue()).toBe(false); // no name yet
    flow.setName('  Radio  ');
    await Promise.all([flow.primary(), flow.primary()]);
    expect(deps.create).toHaveBeenCalledTimes(1);
    expect(deps.create).toHaveBeenCalledWith({
      name: 'Radio',
      sample: SAMPLE.wav,
      sampleChecksum: SAMPLE.checksum,
      durationMs: 12_345,
    });
    expect(deps.selectVoice).toHaveBeenCalledWith('custom-1');
    expect(deps.onClose).toHaveBeenCalledWith('custom-1');
    expect(deps.objectUrl.revoke).toHaveBeenCalledWith('blob:x');
  });

  it('keeps the created voice when the refresh fails and only retries the refresh', async () => {
    const refreshLibrary = vi.fn().mockRejectedValueOnce(new Error('offline')).mockResolvedValue(undefined);
    const { flow, deps } = setup({ refreshLibrary });
    await ready(flow);
    await flow.primary();
    expect(flow.getState()).toMatchObject({
      createdId: 'custom-1',
      error: { key: 'customVoice.savedRefreshFailed' },
      work: 'idle',
    });
    flow.back();
    expect(flow.getState().step).toBe(2);
    await flow.primary();
    expect(deps.create).toHaveBeenCalledTimes(1);
    expect(refreshLibrary).toHaveBeenCalledTimes(2);
    expect(deps.onClose).toHaveBeenCalledWith('custom-1');
  });

  it.each([
    ['sample_too_short', 'customVoice.errorTooShort', 'prepare'],
    ['no_clear_speech', 'customVoice.errorNoSpeech', 'prepare'],
    ['unsupported_media', 'customVoice.errorUnsupported', 'convert'],
    ['file_too_large', 'customVoice.errorTooLarge', 'convert'],
    ['conversion_timed_out', 'customVoice.errorConvertTimeout', 'convert'],
    ['something', 'customVoice.errorGeneric', 'prepare'],
  ] as const)('keeps the accepted sample when a later source is refused with %s', async (code, key, step) => {
    const { flow, deps } = setup();
    await flow.chooseFile(new File(['a'], 'a.wav'));
    deps[step].mockRejectedValueOnce(new CustomVoiceError(code));
    await flow.chooseFile(new File(['b'], 'b.wav'));
    expect(flow.getState()).toMatchObject({
      sample: SAMPLE,
      sampleUrl: 'blob:x',
      sourceName: 'a.wav',
      work: 'idle',
      error: { key },
    });
    expect(deps.objectUrl.revoke).not.toHaveBeenCalled();
    expect(flow.canContinue()).toBe(true);
  });

  it('asks before discarding what was entered, and closes at once when empty', async () => {
    const empty = setup();
    empty.flow.requestClose();
    expect(empty.deps.onClose).toHaveBeenCalledWith(null);

    const { flow, deps } = setup();
    await flow.chooseFile(new File(['m'], 'm.wav'));
    flow.requestClose();
    expect(flow.getState().confirmDiscard).toBe(true);
    flow.keepDraft();
    expect(flow.getState().confirmDiscard).toBe(false);
    flow.requestClose();
    flow.discard();
    expect(deps.onClose).toHaveBeenCalledWith(null);
  });

  it.each(['converting', 'preparing'] as const)(
    'cancels a file while %s: the conversion is stopped and the dialog is as before, its sample kept',
    async (stage) => {
      let signal!: AbortSignal;
      let finish!: () => void;
      const later: PreparedSample = { ...SAMPLE, checksum: 'd'.repeat(64) };
      const { flow, deps } = setup();
      await flow.chooseFile(new File(['a'], 'a.wav'));
      const before = flow.getState();
      vi.mocked(deps.convert).mockImplementationOnce(async (_file, _name, _progress, abort) => {
        signal = abort;
        if (stage === 'converting') await new Promise<void>((resolve) => (finish = resolve));
        return new ArrayBuffer(8);
      });
      if (stage === 'preparing')
        deps.prepare.mockImplementationOnce(() => new Promise((resolve) => (finish = () => resolve(later))));
      const choosing = flow.chooseFile(new File(['b'], 'b.wav'));
      await vi.waitFor(() => expect(flow.getState().work).toBe(stage));

      flow.requestClose();
      expect(signal.aborted).toBe(true);
      expect(flow.getState()).toEqual(before);
      finish();
      await choosing;
      expect(flow.getState()).toEqual(before);
      // With no work left, Cancel asks about the sample.
      flow.requestClose();
      expect(flow.getState().confirmDiscard).toBe(true);
    },
  );

  it('holds unsaved input from the first thing entered, or on its way, until the voice exists', async () => {
    const { flow } = setup();
    expect(flow.hasUnsavedInput()).toBe(false);
    flow.setName('  ');
    expect(flow.hasUnsavedInput()).toBe(false);
    flow.setName('Radio');
    expect(flow.hasUnsavedInput()).toBe(true);

    let release!: () => void;
    let signal!: AbortSignal;
    const converting = setup({
      convert: (_file, _name, _progress, abort) => {
        signal = abort;
        return new Promise((resolve) => (release = () => resolve(new ArrayBuffer(8))));
      },
    });
    const choosing = converting.flow.chooseFile(new File(['m'], 'm.wav'));
    expect(converting.flow.hasUnsavedInput()).toBe(true);
    // The window's close asks even while the dialog is busy; discarding stops the conversion.
    converting.flow.askDiscard();
    expect(converting.flow.getState().confirmDiscard).toBe(true);
    converting.flow.discard();
    expect(signal.aborted).toBe(true);
    release();
    await choosing;

    const saved = setup({ refreshLibrary: () => Promise.reject(new Error('offline')) });
    await ready(saved.flow);
    await saved.flow.primary();
    expect(saved.flow.getState().createdId).toBe('custom-1');
    expect(saved.flow.hasUnsavedInput()).toBe(false);
  });

  it('records, stops into a recorded sample, and a recording cancelled by discarding is thrown away', async () => {
    const { flow, deps, recording, handlers } = setup();
    flow.toggleRecording();
    await vi.waitFor(() => expect(flow.getState().recording.active).toBe(true));
    handlers().onReading({ voicedSeconds: 6, elapsedSeconds: 8, tooQuiet: false });
    expect(flow.getState().recording.voicedSeconds).toBe(6);
    flow.toggleRecording();
    await vi.waitFor(() => expect(flow.getState().sample).toBe(SAMPLE));
    expect(deps.convert).toHaveBeenCalledWith(
      expect.any(File),
      'recording.webm',
      expect.any(Function),
      expect.any(AbortSignal),
    );
    expect(flow.getState().sourceName).toBeNull();

    flow.toggleRecording();
    await vi.waitFor(() => expect(flow.getState().recording.active).toBe(true));
    flow.requestClose();
    flow.discard();
    expect(recording.cancel).toHaveBeenCalled();
  });

  it('shows a microphone that fails while recording and keeps nothing of it', async () => {
    const { flow, handlers } = setup();
    flow.toggleRecording();
    await vi.waitFor(() => expect(flow.getState().recording.active).toBe(true));
    handlers().onFailed(new CustomVoiceError('microphone_unavailable'));
    expect(flow.getState()).toMatchObject({
      recording: { active: false },
      sample: null,
      error: { key: 'customVoice.errorMicrophoneUnavailable' },
    });
    // Refused: the text names the computer's settings (the tests run as on Linux).
    const denied = setup({ record: () => Promise.reject(new DOMException('no', 'NotAllowedError')) });
    denied.flow.toggleRecording();
    await vi.waitFor(() =>
      expect(denied.flow.getState().error).toEqual({ key: 'customVoice.errorMicrophoneDeniedComputer' }),
    );
  });
});
