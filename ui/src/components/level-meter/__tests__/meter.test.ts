import { describe, expect, it, vi } from 'vitest';
import {
  followFill,
  meterStep,
  plainFill,
  QUIET,
  sensitivityFill,
  SPEECH_EVIDENCE_MS,
  type MeterState,
} from '../meter';
import { MicrophoneLevel, type AnalyserLike, type LevelDeps, type LevelStatus } from '../microphone-level';
import { forDesktop } from '../../../lib/locale/desktop-texts';

const FRAME_MS = 16;

// A 512-sample analyser frame: silence, low noise, or a voiced stretch.
const silence = () => new Float32Array(512);
function noise(amplitude: number, seed = 1): Float32Array {
  let state = seed;
  return Float32Array.from({ length: 512 }, () => {
    state = (state * 1103515245 + 12345) % 2 ** 31;
    return amplitude * ((state / 2 ** 31) * 2 - 1);
  });
}
const voiced = (amplitude: number) =>
  Float32Array.from({ length: 512 }, (_, i) => amplitude * Math.sin((2 * Math.PI * 180 * i) / 48000));

// Feeds frames until `frames(time)` gives none; answers the time speech was first detected.
function detectionTime(frames: (time: number) => Float32Array | null): number | null {
  let state: MeterState = { ...QUIET };
  for (let time = FRAME_MS; ; time += FRAME_MS) {
    const samples = frames(time);
    if (!samples) return null;
    state = meterStep(state, samples, FRAME_MS);
    if (state.detected) return time;
  }
}

describe('speech evidence', () => {
  it('never comes from silence or room noise', () => {
    expect(detectionTime((time) => (time <= 5000 ? silence() : null))).toBeNull();
    expect(detectionTime((time) => (time <= 5000 ? noise(0.005, time) : null))).toBeNull();
  });

  it('needs 420 ms of speech, gathered across syllables', () => {
    const steady = detectionTime((time) => (time <= 5000 ? voiced(0.1) : null));
    expect(steady).toBeGreaterThanOrEqual(SPEECH_EVIDENCE_MS);
    expect(steady).toBeLessThan(SPEECH_EVIDENCE_MS + 100);

    // A click is not speech; quiet 100 ms syllables with pauses between them add up.
    expect(detectionTime((time) => (time > 5000 ? null : time <= 60 ? voiced(0.02) : silence()))).toBeNull();
    const syllables = detectionTime((time) =>
      time > 5000 ? null : time % 700 < 100 ? voiced(0.03) : noise(0.002, time),
    );
    expect(syllables).toBeGreaterThan(700);
    expect(syllables).toBeLessThan(5000);
  });

  it('stays detected once detected and keeps the level within 0..1', () => {
    let state: MeterState = { ...QUIET };
    for (let frame = 0; frame < 60; frame += 1) state = meterStep(state, voiced(1), 40);
    expect(state.level).toBe(1);
    for (let frame = 0; frame < 200; frame += 1) state = meterStep(state, silence(), 500);
    expect(state).toMatchObject({ detected: true, evidenceMs: 0 });
    expect(state.level).toBeLessThan(0.001);
  });
});

describe('the drawn bar', () => {
  it.each([
    [0.011, 1, 0, 0],
    [0.0245, 1, 0.0942, 0.6],
    [0.245, 1, 0.9423, 1],
    [0.245, 0.1, 0.9423, 0.6],
    [0.6, 1, 1, 1],
  ])('level %s at input volume %s fills %s plainly and %s on the dB scale', (level, volume, plain, decibels) => {
    expect(plainFill(level)).toBeCloseTo(plain, 3);
    expect(sensitivityFill(level, volume)).toBeCloseTo(decibels, 3);
  });

  it('rises with a 35 ms and falls with a 140 ms time constant, frames capped at 64 ms', () => {
    expect(followFill(0, 1, 35)).toBeCloseTo(1 - Math.exp(-1), 6);
    expect(followFill(1, 0, 64)).toBeCloseTo(Math.exp(-64 / 140), 6);
    expect(followFill(1, 0, 1000)).toBeCloseTo(followFill(1, 0, 64), 6);
  });
});

describe('the microphone level', () => {
  function setUp(labels: string[][]) {
    const frames: ((time: number) => void)[] = [];
    let samples: Float32Array = silence();
    const analyser: AnalyserLike = {
      fftSize: 0,
      smoothingTimeConstant: 0,
      getFloatTimeDomainData: (buffer) => buffer.set(samples),
    };
    const track = { stop: vi.fn() };
    const stream = { getTracks: () => [track] } as unknown as MediaStream;
    const getUserMedia = vi.fn(async () => stream);
    let listing = 0;
    const deps: LevelDeps = {
      mediaDevices: {
        getUserMedia,
        enumerateDevices: async () =>
          (labels[Math.min(listing++, labels.length - 1)] ?? []).map(
            (label, index) => ({ kind: 'audioinput', label, deviceId: `d${index}` }) as MediaDeviceInfo,
          ),
      },
      createGraph: () => ({
        createAnalyser: () => analyser,
        createMediaStreamSource: () => ({ connect: () => undefined }),
        close: async () => undefined,
      }),
      requestFrame: (callback) => frames.push(callback),
      cancelFrame: () => undefined,
    };
    const statuses: LevelStatus[] = [];
    const probe = new MicrophoneLevel(deps, (status) => statuses.push(status));
    const runFrames = (count: number, input: Float32Array) => {
      samples = input;
      for (let index = 0; index < count; index += 1) frames.at(-1)!(frames.length * FRAME_MS);
    };
    return { probe, statuses, getUserMedia, analyser, track, runFrames };
  }

  it('unlocks the device labels once, opens the match without processing and reports speech', async () => {
    const { probe, statuses, getUserMedia, analyser, runFrames, track } = setUp([
      ['', ''],
      ['Blue Yeti Analog Stereo', 'HD Webcam'],
    ]);
    await probe.start('Blue Yeti Analog Stereo');
    expect(getUserMedia.mock.calls).toEqual([
      [{ audio: true }],
      [
        {
          audio: {
            deviceId: { exact: 'd0' },
            echoCancellation: false,
            noiseSuppression: false,
            autoGainControl: false,
          },
        },
      ],
    ]);
    expect(analyser).toMatchObject({ fftSize: 512, smoothingTimeConstant: 0.15 });
    runFrames(10, voiced(0.1));
    expect(probe.level).toBeGreaterThan(0);
    expect(statuses.map((status) => status.message)).toEqual(['settings.micAllow', 'settings.micSpeak']);
    runFrames(30, voiced(0.1));
    expect(statuses.at(-1)).toEqual({ phase: 'active', message: 'settings.micGood', detected: true });
    probe.stop();
    expect(track.stop).toHaveBeenCalledTimes(2);
  });

  // With labels shown nothing is opened to find a device: a capture of the default input, even
  // stopped at once, may be moved by the web engine when the default changes.
  it.each([
    ['no microphone chosen', [['Mic']], '', 'settings.micChoose'],
    ['no match even with labels', [['HD Webcam']], 'Blue Yeti', 'settings.micNoMatch'],
    ['no match for our own microphone', [['Quavora Mic', 'HD Webcam']], 'Quavora Mic', 'settings.micNoMatch'],
  ])('tells %s without opening a microphone', async (_, labels, name, message) => {
    const { probe, statuses, getUserMedia } = setUp(labels);
    await probe.start(name);
    expect(statuses.at(-1)?.message).toBe(message);
    expect(getUserMedia).not.toHaveBeenCalled();
  });

  it('reveals the labels only once they are missing', async () => {
    const { probe, getUserMedia } = setUp([
      ['', ''],
      ['Blue Yeti', 'HD Webcam'],
    ]);
    await probe.start('Blue Yeti');
    await probe.start('Blue Yeti');
    const calls = getUserMedia.mock.calls as unknown as [MediaStreamConstraints][];
    expect(calls.map(([constraints]) => constraints.audio === true)).toEqual([true, false, false]);
  });

  it('turns a failure into its message, and says when the page cannot capture at all', async () => {
    const { probe, statuses, getUserMedia } = setUp([['Blue Yeti']]);
    // The browser's own English message never reaches the screen: its error's name picks the text.
    for (const [error, message] of [
      [new DOMException('Permission denied', 'NotAllowedError'), forDesktop('customVoice.errorMicrophoneDenied')],
      [new DOMException('Could not start audio source', 'NotReadableError'), 'customVoice.errorMicrophoneUnavailable'],
      [new TypeError('Failed to execute getUserMedia'), 'settings.micFailed'],
    ] as const) {
      getUserMedia.mockRejectedValueOnce(error);
      await probe.start('Blue Yeti');
      expect(statuses.at(-1)).toEqual({ phase: 'error', message, detected: false });
    }

    const bare = new MicrophoneLevel(
      { mediaDevices: null, createGraph: vi.fn(), requestFrame: vi.fn(), cancelFrame: vi.fn() },
      (status) => statuses.push(status),
    );
    await bare.start('Blue Yeti');
    expect(statuses.at(-1)?.message).toBe('settings.micUnavailable');
  });
});
