// A microphone recording for a custom voice: the permission, the configured microphone (matched
// by name among the browser's inputs, else the default one; opened by its id) with echo
// cancellation, noise suppression and automatic gain off, a media recorder in slices of 250 ms
// that stops by itself after 30 s (or, where the webview's media recorder cannot record, the
// plain-sample recorder), and the live meter on the same stream.
import type { ElectronBridge } from '../../lib/bridge/types';
import { releaseFailed } from '../../lib/dropped-failures';
import { hasInputLabels, plainInput, revealInputLabels } from '../devices/input-labels';
import { matchBrowserMicrophone } from '../devices/matching';
import { CustomVoiceError } from './errors';
import { ANALYSER_SIZE, LiveMeter, type AnalyserSource, type MeterReading } from './live-meter';
import { PcmRecorder, type RecorderLike } from './pcm-recorder';

export const SLICE_MS = 250;
export const MAX_RECORDING_MS = 30_000;
export const RECORDING_TYPES = [
  'audio/mp4;codecs=mp4a.40.2',
  'audio/mp4',
  'audio/webm;codecs=opus',
  'audio/webm',
] as const;

const PLAIN_INPUT = { echoCancellation: false, noiseSuppression: false, autoGainControl: false } as const;

export interface RecorderClass {
  new (stream: MediaStream, options?: { mimeType: string }): RecorderLike;
  isTypeSupported(type: string): boolean;
}

interface MeterGraph {
  readonly sampleRate: number;
  createMediaStreamSource(stream: MediaStream): { connect(node: unknown): unknown };
  createAnalyser(): AnalyserSource & { fftSize: number; smoothingTimeConstant: number };
  close(): Promise<void>;
}

export interface RecorderDeps {
  bridge: Pick<ElectronBridge, 'getMicrophoneAccessStatus' | 'requestMicrophoneAccess'>;
  mediaDevices: Pick<MediaDevices, 'getUserMedia' | 'enumerateDevices'> | null;
  Recorder: RecorderClass | null;
  // The recorder used when the media recorder is missing or refuses to record on this platform.
  PlainRecorder: (new (stream: MediaStream) => RecorderLike) | null;
  createGraph(): MeterGraph;
  requestFrame(callback: (time: number) => void): number;
  cancelFrame(handle: number): void;
  now(): number;
}

export function browserRecorderDeps(bridge: RecorderDeps['bridge']): RecorderDeps {
  const media = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices;
  return {
    bridge,
    mediaDevices: media && typeof media.getUserMedia === 'function' ? media : null,
    Recorder: typeof MediaRecorder === 'undefined' ? null : (MediaRecorder as unknown as RecorderClass),
    PlainRecorder: typeof AudioContext === 'undefined' ? null : PcmRecorder,
    createGraph: () => new AudioContext() as unknown as MeterGraph,
    requestFrame: (callback) => requestAnimationFrame(callback),
    cancelFrame: (handle) => cancelAnimationFrame(handle),
    now: () => Date.now(),
  };
}

export interface RecordingHandlers {
  onReading(reading: MeterReading): void;
  onBars(bars: readonly number[]): void;
  // The finished recording (stopped by the user or after 30 s).
  onFinished(file: File): void;
  // The microphone failed while recording; what was recorded is dropped.
  onFailed(error: CustomVoiceError): void;
}

export interface Recording {
  // Ends the recording; the file arrives through `onFinished`.
  stop(): void;
  // Ends it and drops what was recorded.
  cancel(): void;
}

const stopTracks = (stream: MediaStream) => stream.getTracks().forEach((track) => track.stop());

async function ensurePermission(bridge: RecorderDeps['bridge']): Promise<void> {
  if ((await bridge.getMicrophoneAccessStatus()) === 'granted') return;
  const { granted } = await bridge.requestMicrophoneAccess();
  if (!granted) throw new CustomVoiceError('microphone_denied');
}

// The configured microphone, else the default one, always opened by its exact id: a capture of
// "the default" would move with the default input (to "Quavora Mic" once the voice changer runs).
// Labels stay hidden until the first grant, so without them a short capture reveals them first.
async function openMicrophone(
  media: NonNullable<RecorderDeps['mediaDevices']>,
  inputName: string,
): Promise<MediaStream> {
  let devices: MediaDeviceInfo[] = await media.enumerateDevices();
  let openedId: string | undefined;
  if (!hasInputLabels(devices)) ({ devices, openedId } = await revealInputLabels(media));
  const device =
    (inputName.trim() === '' ? null : matchBrowserMicrophone(inputName, devices)) ?? plainInput(devices, openedId);
  if (!device) throw new CustomVoiceError('microphone_unavailable');
  return media.getUserMedia({ audio: { ...PLAIN_INPUT, deviceId: { exact: device.deviceId } } });
}

export function recordingFileName(type: string): string {
  if (type.includes('mp4')) return 'recording.m4a';
  if (type.includes('webm')) return 'recording.webm';
  if (type.includes('wav')) return 'recording.wav';
  return 'recording.audio';
}

export async function startRecording(
  deps: RecorderDeps,
  inputName: string,
  handlers: RecordingHandlers,
): Promise<Recording> {
  await ensurePermission(deps.bridge);
  if (!deps.mediaDevices) throw new CustomVoiceError('microphone_unavailable');
  const stream = await openMicrophone(deps.mediaDevices, inputName);
  // The media recorder with the first type it takes, else none (missing, or refusing this platform).
  let media: RecorderLike | null = null;
  if (deps.Recorder) {
    try {
      const type = RECORDING_TYPES.find((candidate) => deps.Recorder!.isTypeSupported(candidate));
      media = type ? new deps.Recorder(stream, { mimeType: type }) : new deps.Recorder(stream);
    } catch {
      media = null;
    }
  }
  const plain = () => {
    if (!deps.PlainRecorder) {
      stopTracks(stream);
      throw new CustomVoiceError('microphone_unavailable');
    }
    return new deps.PlainRecorder(stream);
  };
  let recorder: RecorderLike = media ?? plain();

  const pieces: Blob[] = [];
  const startedAt = deps.now();
  let outcome: 'recording' | 'finished' | 'dropped' = 'recording';
  let graph: MeterGraph | null = null;
  let frame: number | null = null;

  const release = () => {
    clearInterval(timer);
    if (frame !== null) deps.cancelFrame(frame);
    frame = null;
    stopTracks(stream);
    void graph?.close().catch(releaseFailed);
    graph = null;
  };
  const end = (next: 'finished' | 'dropped') => {
    if (outcome !== 'recording') return;
    outcome = next;
    if (recorder.state !== 'inactive') recorder.stop();
    else if (next === 'finished') finish();
    release();
  };
  const finish = () => {
    const type = recorder.mimeType || pieces[0]?.type || 'application/octet-stream';
    handlers.onFinished(new File(pieces, recordingFileName(type), { type }));
  };
  const fail = () => {
    if (outcome !== 'recording') return;
    end('dropped');
    handlers.onFailed(new CustomVoiceError('microphone_unavailable'));
  };

  const wire = (chosen: RecorderLike) => {
    chosen.ondataavailable = (event) => {
      if (event.data.size > 0) pieces.push(event.data);
    };
    chosen.onstop = () => {
      if (outcome === 'finished') finish();
    };
    chosen.onerror = fail;
  };
  wire(recorder);
  for (const track of stream.getAudioTracks()) track.addEventListener('ended', fail);

  const timer = setInterval(() => {
    if (deps.now() - startedAt >= MAX_RECORDING_MS) end('finished');
  }, SLICE_MS);
  try {
    recorder.start(SLICE_MS);
  } catch {
    // WebKitGTK's media recorder without a usable encoder refuses only here.
    try {
      if (recorder !== media) throw new CustomVoiceError('microphone_unavailable');
      recorder = plain();
      wire(recorder);
      recorder.start(SLICE_MS);
    } catch {
      outcome = 'dropped';
      clearInterval(timer);
      stopTracks(stream);
      throw new CustomVoiceError('microphone_unavailable');
    }
  }

  try {
    graph = deps.createGraph();
    const analyser = graph.createAnalyser();
    analyser.fftSize = ANALYSER_SIZE;
    analyser.smoothingTimeConstant = 0;
    graph.createMediaStreamSource(stream).connect(analyser);
    const meter = new LiveMeter(analyser, graph.sampleRate, startedAt, handlers.onReading, handlers.onBars);
    const read = (time: number) => {
      meter.step(time, deps.now());
      frame = deps.requestFrame(read);
    };
    frame = deps.requestFrame(read);
  } catch {
    // The recording goes on without a meter.
  }

  return { stop: () => end('finished'), cancel: () => end('dropped') };
}
