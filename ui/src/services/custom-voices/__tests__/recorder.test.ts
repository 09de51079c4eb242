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
} = {}) {
  const opened: unknown[] = [];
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
        return stream(wanted ?? 'default');
      }),
      enumerateDevices: vi.fn(
        async () =>
          [
            { kind: 'audioinput', label: listed ? 'Default' : '', deviceId: 'default' },
            { kind: 'audioinput', label: listed ? 'Studio USB Mic (1234:5678)' : '', deviceId: 'usb' },
          ] as MediaDeviceInfo[],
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
  return { deps, opened, recorders, finished, handlers };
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

  it('opens the default microphone while labels are hidden, then switches to the match', async () => {
    const { deps, opened, handlers } = setup({ labels: false });
    await startRecording(deps, 'Studio USB Mic', handlers);
    expect(opened).toEqual([{ ...plain }, { ...plain, deviceId: { exact: 'usb' } }]);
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
