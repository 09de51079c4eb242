// The live level of one microphone, found by its name among the page's media inputs and read
// through an analyser every animation frame, with the message the meter shows beside it.
import { useEffect, useRef, useState } from 'react';
import { releaseFailed } from '../../lib/dropped-failures';
import type { TranslationKey } from '../../lib/locale/translate';
import { captureErrorKey } from '../../services/devices/capture-errors';
import { hasInputLabels, revealInputLabels } from '../../services/devices/input-labels';
import { matchBrowserMicrophone } from '../../services/devices/matching';
import { ANALYSER_SMOOTHING, FFT_SIZE, meterStep, QUIET, type MeterState } from './meter';

export type LevelPhase = 'idle' | 'pending' | 'active' | 'error';

export interface LevelStatus {
  phase: LevelPhase;
  // A locale key.
  message: TranslationKey;
  detected: boolean;
}

export const CHOOSE: TranslationKey = 'settings.micChoose';
export const UNAVAILABLE: TranslationKey = 'settings.micUnavailable';
export const ALLOW: TranslationKey = 'settings.micAllow';
export const NO_MATCH: TranslationKey = 'settings.micNoMatch';
export const SPEAK: TranslationKey = 'settings.micSpeak';
export const GOOD: TranslationKey = 'settings.micGood';
export const FAILED: TranslationKey = 'settings.micFailed';

export interface AnalyserLike {
  fftSize: number;
  smoothingTimeConstant: number;
  getFloatTimeDomainData(buffer: Float32Array): void;
}

export interface AudioGraphLike {
  createMediaStreamSource(stream: MediaStream): { connect(node: AnalyserLike): unknown };
  createAnalyser(): AnalyserLike;
  close(): Promise<void>;
}

export interface LevelDeps {
  mediaDevices: Pick<MediaDevices, 'getUserMedia' | 'enumerateDevices'> | null;
  createGraph(): AudioGraphLike;
  requestFrame(callback: (time: number) => void): number;
  cancelFrame(handle: number): void;
}

function browserDeps(): LevelDeps {
  const media = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices;
  return {
    mediaDevices: media && typeof media.getUserMedia === 'function' ? media : null,
    createGraph: () => new AudioContext() as unknown as AudioGraphLike,
    requestFrame: (callback) => requestAnimationFrame(callback),
    cancelFrame: (handle) => cancelAnimationFrame(handle),
  };
}

const stopTracks = (stream: MediaStream) => stream.getTracks().forEach((track) => track.stop());

// Reads one microphone until stopped; `onStatus` hears every change of phase, message or
// detection, `level` holds the current level for drawing.
export class MicrophoneLevel {
  level = 0;
  private state: MeterState = { ...QUIET };
  private run = 0;
  private frame: number | null = null;
  private stream: MediaStream | null = null;
  private graph: AudioGraphLike | null = null;

  constructor(
    private readonly deps: LevelDeps,
    private readonly onStatus: (status: LevelStatus) => void,
  ) {}

  async start(name: string): Promise<void> {
    this.stop();
    const run = this.run;
    const current = () => run === this.run;
    this.state = { ...QUIET };
    this.level = 0;
    const { mediaDevices } = this.deps;
    if (name.trim() === '') return this.onStatus({ phase: 'idle', message: CHOOSE, detected: false });
    if (!mediaDevices) return this.onStatus({ phase: 'error', message: UNAVAILABLE, detected: false });
    this.onStatus({ phase: 'pending', message: ALLOW, detected: false });
    try {
      let devices = await mediaDevices.enumerateDevices();
      if (!hasInputLabels(devices) && current()) devices = (await revealInputLabels(mediaDevices)).devices;
      if (!current()) return;
      const device = matchBrowserMicrophone(name, devices);
      if (!device) return this.onStatus({ phase: 'error', message: NO_MATCH, detected: false });
      const stream = await mediaDevices.getUserMedia({
        audio: {
          deviceId: { exact: device.deviceId },
          echoCancellation: false,
          noiseSuppression: false,
          autoGainControl: false,
        },
      });
      if (!current()) return stopTracks(stream);
      this.stream = stream;
      const graph = (this.graph = this.deps.createGraph());
      const analyser = graph.createAnalyser();
      analyser.fftSize = FFT_SIZE;
      analyser.smoothingTimeConstant = ANALYSER_SMOOTHING;
      graph.createMediaStreamSource(stream).connect(analyser);
      this.onStatus({ phase: 'active', message: SPEAK, detected: false });
      this.read(analyser, new Float32Array(FFT_SIZE), null);
    } catch (error) {
      if (!current()) return;
      this.stop();
      this.onStatus({ phase: 'error', message: captureErrorKey(error) ?? FAILED, detected: false });
    }
  }

  private read(analyser: AnalyserLike, samples: Float32Array, last: number | null): void {
    this.frame = this.deps.requestFrame((time) => {
      analyser.getFloatTimeDomainData(samples);
      const wasDetected = this.state.detected;
      this.state = meterStep(this.state, samples, last === null ? 16 : time - last);
      this.level = this.state.level;
      if (this.state.detected && !wasDetected) this.onStatus({ phase: 'active', message: GOOD, detected: true });
      this.read(analyser, samples, time);
    });
  }

  stop(): void {
    this.run += 1;
    if (this.frame !== null) this.deps.cancelFrame(this.frame);
    this.frame = null;
    if (this.stream) stopTracks(this.stream);
    this.stream = null;
    void this.graph?.close().catch(releaseFailed);
    this.graph = null;
    this.level = 0;
  }
}

// The level of the named microphone while the page is visible; starts again when the name
// changes and whenever the page becomes visible.
export function useMicrophoneLevel(name: string, deps?: LevelDeps): { status: LevelStatus; level: () => number } {
  const [status, setStatus] = useState<LevelStatus>({ phase: 'idle', message: CHOOSE, detected: false });
  const probe = useRef<MicrophoneLevel | null>(null);
  const depsRef = useRef(deps);

  useEffect(() => {
    const meter = new MicrophoneLevel(depsRef.current ?? browserDeps(), setStatus);
    probe.current = meter;
    const follow = () => {
      if (document.visibilityState === 'hidden') meter.stop();
      else void meter.start(name);
    };
    follow();
    document.addEventListener('visibilitychange', follow);
    return () => {
      document.removeEventListener('visibilitychange', follow);
      meter.stop();
    };
  }, [name]);

  return { status, level: () => probe.current?.level ?? 0 };
}
