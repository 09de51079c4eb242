import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  MAX_RECORDING_MS,
  startRecording,
  type RecorderClass,
  type RecorderDeps,
  type RecordingHandlers,
} from '../recorder';

class FakeTrack extends EventTarget {
  stopped = false;
  constructor(readonly deviceId: string) {
    super();
  }
  stop() {
    this.stopped = true;
  }
  getSettings() {
    return { deviceId: this.deviceId };
  }
}

function stream(deviceId: string) {
  const track = new FakeTrack(deviceId);
  return { track, getTracks: () => [track], getAudioTracks: () => [track] } as unknown as MediaStream & {
    track: FakeTrack;
  };
}

// What the media recorder of the platform does: records, refuses to be made, or refuses to start.
type Refusal = 'none' | 'construct' | 'start';

function setup({
  supported = ['audio/webm;codecs=opus', 'audio/webm'],
  labels = true,
  status = 'granted',
  granted = true,
  refuses = 'none' as Refusal,
  inputs = [
    ['Default', 'default'],
    ['Studio USB Mic (1234:5678)', 'usb'],
  ],
  defaultId = 'default',
} = {}) {
  const opened: unknown[] = [];
  const streams: ReturnType<typeof stream>[] = [];
  const recorders: FakeRecorder[] = [];
  class FakeRecorder {
    static isTypeSupported = (type: string) => supported.includes(type);
    state = 'inactive';
    ondataavailable: ((event: { data: Blob }) => void) | null = null;
    onstop: (() => void) | null = null;
    onerror: ((event: unknown) => void) | null = null;
    slice = 0;
    constructor(
      readonly stream: MediaStream,
      readonly options?: { mimeType: string },
    ) {
      if (refuses === 'construct')
        throw new DOMException('The MediaRecorder is unsupported on this platform', 'NotSupportedError');
      recorders.push(this);
    }
    get mimeType() {
      return this.options?.mimeType ?? '';
    }
    start(slice: number) {
      if (refuses === 'start')
        throw new DOMException('The MediaRecorder is unsupported on this platform', 'NotSupportedError');
      this.slice = slice;
      this.state = 'recording';
    }
    stop() {
      this.state = 'inactive';
      this.ondataavailable?.({ data: new Blob(['audio'], { type: this.mimeType }) });
      this.onstop?.();
    }
  }
  let listed = labels;
  const deps: RecorderDeps = {
    bridge: {
      getMicrophoneAccessStatus: vi.fn(async () => status),
      requestMicrophoneAccess: vi.fn(async () => ({ granted })),
    },
    mediaDevices: {
      getUserMedia: vi.fn(async (constraints: MediaStreamConstraints) => {
        opened.push(constraints.audio);
        listed = true;
        const wanted = (constraints.audio as { deviceId?: { exact: string } }).deviceId?.exact;
        streams.push(stream(wanted ?? defaultId));
        return streams.at(-1)!;
      }),
      // Before the first grant, one entry without label or id, as WebKit lists it.
      enumerateDevices: vi.fn(
        async () =>
          (listed
            ? inputs.map(([label, deviceId]) => ({ kind: 'audioinput', label, deviceId }))
            : [{ kind: 'audioinput', label: '', deviceId: '' }]) as MediaDeviceInfo[],
      ),
    },
    Recorder: FakeRecorder as unknown as RecorderClass,
    PlainRecorder: class {
      readonly mimeType = 'audio/wav';
      state = 'inactive';
      ondataavailable: ((event: { data: Blob }) => void) | null = null;
      onstop: (() => void) | null = null;
      onerror: ((event: unknown) => void) | null = null;
      start() {
        this.state = 'recording';
      }
      stop() {
        this.state = 'inactive';
        this.ondataavailable?.({ data: new Blob(['samples'], { type: this.mimeType }) });
        this.onstop?.();
      }
    },
    createGraph: () => {
      throw new Error('no audio graph here');
    },
    requestFrame: () => 0,
    cancelFrame: () => undefined,
    now: () => Date.now(),
  };
  const finished: File[] = [];
  const handlers: RecordingHandlers = {
    onReading: vi.fn(),
    onBars: vi.fn(),
    onFinished: (file) => finished.push(file),
    onFailed: vi.fn(),
  };
  return { deps, opened, streams, recorders, finished, handlers };
}

const plain = { echoCancellation: false, noiseSuppression: false, autoGainControl: false };

afterEach(() => vi.useRealTimers());

describe('the recorder', () => {
  it('opens the configured microphone with processing off and records the first supported type in 250 ms slices', async () => {
    const { deps, opened, recorders, finished, handlers } = setup();
    const recording = await startRecording(deps, 'Studio USB Mic', handlers);
    expect(opened).toEqual([{ ...plain, deviceId: { exact: 'usb' } }]);
    expect([recorders[0]!.mimeType, recorders[0]!.slice]).toEqual(['audio/webm;codecs=opus', 250]);
    recording.stop();
    expect(finished.map((file) => [file.name, file.type])).toEqual([['recording.webm', 'audio/webm;codecs=opus']]);
  });

  // Only an exact device is recorded: a capture of "the default" would move to "Quavora Mic" when
  // the voice changer makes it the default. While labels are hidden, a capture of the default
  // reveals them and is stopped before the recording opens.
  const webkitInputs = [
    ['Built-in Audio Analog Stereo', 'a1'],
    ['Quavora Mic', 'q2'],
    ['Studio USB Mic (1234:5678)', 'usb'],
  ];
  it.each([
    ['the match, labels hidden', { labels: false }, 'Studio USB Mic', 'usb'],
    ['the match of a later list entry', { inputs: webkitInputs }, 'Studio USB Mic', 'usb'],
    ['the default, labels hidden', { labels: false, inputs: webkitInputs, defaultId: 'a1' }, '', 'a1'],
    ['the first real input, labels shown', { inputs: webkitInputs }, '', 'a1'],
    ['the first real input for a "default" entry', {}, '', 'usb'],
    [
      'the first real input when the default is our own',
      { labels: false, inputs: webkitInputs, defaultId: 'q2' },
      '',
      'a1',
    ],
    ['the first real input for a name that matches none but our own', { inputs: webkitInputs }, 'Quavora Mic', 'a1'],
  ] as const)('records %s by its id', async (_, options, name, id) => {
    const { deps, opened, streams, handlers } = setup(options);
    await startRecording(deps, name, handlers);
    expect(opened.at(-1)).toEqual({ ...plain, deviceId: { exact: id } });
    const probes = 'labels' in options ? 1 : 0;
    expect(opened.slice(0, -1)).toEqual(probes ? [true] : []);
    expect(streams.slice(0, -1).every((probe) => probe.track.stopped)).toBe(true);
    expect(streams.at(-1)!.track.stopped).toBe(false);
  });

  it('refuses when there is no microphone but our own', async () => {
    const { deps, opened, handlers } = setup({ inputs: [['Quavora Mic', 'q2']] });
    await expect(startRecording(deps, '', handlers)).rejects.toThrow('microphone_unavailable');
    expect(opened).toEqual([]);
  });

  it('asks for the permission and refuses without it, and without any recorder', async () => {
    const denied = setup({ status: 'not-determined', granted: false });
    await expect(startRecording(denied.deps, '', denied.handlers)).rejects.toThrow('microphone_denied');
    expect(denied.deps.bridge.requestMicrophoneAccess).toHaveBeenCalled();
    const none = setup();
    await expect(
      startRecording({ ...none.deps, Recorder: null, PlainRecorder: null }, '', none.handlers),
    ).rejects.toThrow('microphone_unavailable');
  });

  it.each([
    ['refuses to be made', 'construct'],
    ['refuses to start', 'start'],
  ] as const)('records plain samples as WAV where the media recorder %s', async (_, refuses) => {
    const { deps, finished, handlers } = setup({ refuses });
    const recording = await startRecording(deps, '', handlers);
    recording.stop();
    expect(finished.map((file) => [file.name, file.type])).toEqual([['recording.wav', 'audio/wav']]);

    const none = setup({ refuses });
    const opened = await none.deps.mediaDevices!.getUserMedia({ audio: true });
    none.deps.mediaDevices!.getUserMedia = async () => opened;
    await expect(startRecording({ ...none.deps, PlainRecorder: null }, '', none.handlers)).rejects.toThrow(
      'microphone_unavailable',
    );
    expect((opened as unknown as { track: FakeTrack }).track.stopped).toBe(true);
  });

  it('stops by itself after 30 s; a dropped microphone discards the recording', async () => {
    vi.useFakeTimers();
    const { deps, finished, handlers, recorders } = setup({ supported: ['audio/mp4'] });
    await startRecording(deps, '', handlers);
    vi.advanceTimersByTime(MAX_RECORDING_MS - 250);
    expect(finished).toHaveLength(0);
    vi.advanceTimersByTime(250);
    expect(finished.map((file) => file.name)).toEqual(['recording.m4a']);

    const other = setup();
    await startRecording(other.deps, '', other.handlers);
    (other.recorders[0]!.stream as unknown as { track: FakeTrack }).track.dispatchEvent(new Event('ended'));
    expect(other.handlers.onFailed).toHaveBeenCalledWith(expect.objectContaining({ code: 'microphone_unavailable' }));
    expect(other.finished).toHaveLength(0);
    expect(recorders).toHaveLength(1);
  });
});
