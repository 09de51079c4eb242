// A recorder of the microphone's plain samples, for webviews whose media recorder cannot encode
// (WebKitGTK without a usable GStreamer encoder): one channel at the audio context's rate,
// handed over as a single WAV file when recording stops.
import { releaseFailed } from '../../lib/dropped-failures';
import { encodeWav } from './wav';

// What the recording code uses of a MediaRecorder.
export interface RecorderLike {
  readonly mimeType: string;
  readonly state: string;
  ondataavailable: ((event: { data: Blob }) => void) | null;
  onstop: (() => void) | null;
  onerror: ((event: unknown) => void) | null;
  start(timeslice?: number): void;
  stop(): void;
}

const BLOCK = 4096;

export class PcmRecorder implements RecorderLike {
  readonly mimeType = 'audio/wav';
  state: 'inactive' | 'recording' = 'inactive';
  ondataavailable: ((event: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  private context: AudioContext | null = null;
  private blocks: Float32Array[] = [];

  constructor(private readonly stream: MediaStream) {}

  start(): void {
    const context = new AudioContext();
    const source = context.createMediaStreamSource(this.stream);
    // Mixed down to one channel on the way in; the node's output stays silent.
    const node = context.createScriptProcessor(BLOCK, 1, 1);
    node.onaudioprocess = (event) => {
      if (this.state === 'recording') this.blocks.push(Float32Array.from(event.inputBuffer.getChannelData(0)));
    };
    source.connect(node);
    node.connect(context.destination);
    // A context made after the press's activation has lapsed may start suspended; one that cannot
    // resume records nothing, which the sample's preparation refuses as too short.
    void context.resume().catch(() => undefined);
    this.context = context;
    this.state = 'recording';
  }

  stop(): void {
    if (this.state !== 'recording' || !this.context) return;
    this.state = 'inactive';
    const rate = this.context.sampleRate;
    void this.context.close().catch(releaseFailed);
    this.context = null;
    const samples = new Float32Array(this.blocks.reduce((sum, block) => sum + block.length, 0));
    let at = 0;
    for (const block of this.blocks) {
      samples.set(block, at);
      at += block.length;
    }
    this.blocks = [];
    this.ondataavailable?.({ data: new Blob([encodeWav(samples, rate)], { type: this.mimeType }) });
    this.onstop?.();
  }
}
