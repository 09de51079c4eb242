// A stand-in for the page's media converter: an in-memory file system whose run writes `output`
// (a second of silence by default) and reports `progress` on the way. With `hang`, a run never
// ends by itself; terminate() rejects it, as the real converter rejects every call in flight.
import type { Converter } from '../services/custom-voices/converter';
import { encodeWav } from '../services/custom-voices/wav';

export interface FakeRun {
  status?: number;
  output?: Uint8Array | string | null;
  progress?: number[];
  fail?: boolean;
  hang?: boolean;
}

export class FakeConverter implements Converter {
  files = new Map<string, Uint8Array>();
  runs: string[][] = [];
  terminated = false;
  private listeners = new Set<(event: { progress: number }) => void>();
  private inFlight = new Set<(error: Error) => void>();
  // Changed by a test between runs.
  constructor(public run: FakeRun = {}) {}
  async writeFile(path: string, data: Uint8Array) {
    this.files.set(path, data);
  }
  async exec(args: string[]) {
    this.runs.push(args);
    if (this.run.fail) throw new Error('RuntimeError: memory access out of bounds');
    for (const progress of this.run.progress ?? []) this.listeners.forEach((listener) => listener({ progress }));
    if (this.run.hang) await new Promise((_, reject) => this.inFlight.add(reject));
    const output = this.run.output === undefined ? encodeWav(new Float32Array(16_000)) : this.run.output;
    if (output !== null)
      this.files.set(args.at(-1)!, typeof output === 'string' ? new TextEncoder().encode(output) : output);
    return this.run.status ?? 0;
  }
  async readFile(path: string) {
    const file = this.files.get(path);
    if (!file) throw new Error('ErrnoError: FS error');
    return typeof this.run.output === 'string' ? this.run.output : file;
  }
  async deleteFile(path: string) {
    if (!this.files.delete(path)) throw new Error('ErrnoError: FS error');
  }
  on(_: 'progress', callback: (event: { progress: number }) => void) {
    this.listeners.add(callback);
  }
  off(_: 'progress', callback: (event: { progress: number }) => void) {
    this.listeners.delete(callback);
  }
  terminate() {
    this.terminated = true;
    this.inFlight.forEach((reject) => reject(new Error('called FFmpeg.terminate()')));
    this.inFlight.clear();
  }
}

// A loader that makes `runs[i]` the i-th converter it loads (the last one again after those),
// and keeps what it loaded.
export function fakeLoader(...runs: FakeRun[]) {
  const loaded: FakeConverter[] = [];
  const load = async () => {
    const converter = new FakeConverter(runs[Math.min(loaded.length, runs.length - 1)] ?? {});
    loaded.push(converter);
    return converter;
  };
  return { load, loaded };
}
