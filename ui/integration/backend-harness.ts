// The application's real backend for the pages' tests: quavora-backend-harness (built by the
// C++ build beside the other test programs) serves the backend dispatcher with the built engine
// on simulated devices; this module starts it, forwards backend methods to it and relays its
// backend events.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const BUILT = fileURLToPath(new URL('../../build/tests/quavora-backend-harness', import.meta.url));
const READY_LIMIT_MS = 30_000;
const EXIT_LIMIT_MS = 20_000;

// The harness to use: QUAVORA_BACKEND_HARNESS (which must work), else the one of the default
// build folder when it is built.
export function harnessPath(): string | null {
  return process.env['QUAVORA_BACKEND_HARNESS'] || (existsSync(BUILT) ? BUILT : null);
}

export interface Harness {
  // The fixture voice's reference sample.
  referenceWav: string;
  // The WAV file (Float32) the simulated "Voice Changer Output" writes what it plays to; written
  // again each time the output opens.
  outputRecording: string;
  // A backend method, answered as native_backend_request answers it: its value, or a rejection
  // with the backend's text.
  request(method: string, payload: unknown): Promise<unknown>;
  // One of the application's commands it serves (store commands, native_api_request_file),
  // answered as the shell answers: its value, an ArrayBuffer for bytes, or a rejection.
  command(name: string, args: unknown): Promise<unknown>;
  // Stops the engine and starts a new one.
  restartEngine(): Promise<void>;
  // Hands every "native-backend-event" payload to `deliver`, in order, until closed.
  relayEvents(deliver: (envelope: unknown) => void): void;
  close(): Promise<void>;
}

export async function startHarness(path: string): Promise<Harness> {
  const child: ChildProcessWithoutNullStreams = spawn(path, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (chunk: Buffer) => {
    errors = (errors + chunk.toString()).slice(-4000);
  });
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  const ready = await new Promise<{ port: number; referenceWav: string; outputRecording: string }>(
    (resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`The backend harness did not start: ${errors}`)), READY_LIMIT_MS);
      createInterface({ input: child.stdout }).once('line', (line) => {
        clearTimeout(timer);
        resolve(JSON.parse(line) as { port: number; referenceWav: string; outputRecording: string });
      });
      void exited.then(() => reject(new Error(`The backend harness ended: ${errors}`)));
    },
  );
  const base = `http://127.0.0.1:${ready.port}`;
  let closed = false;

  async function post(path: string, body: unknown): Promise<unknown> {
    const reply = (await (await fetch(`${base}${path}`, { method: 'POST', body: JSON.stringify(body) })).json()) as {
      ok: boolean;
      value?: unknown;
      bytes?: string;
      error?: string;
    };
    if (!reply.ok) throw new Error(reply.error);
    if (reply.bytes === undefined) return reply.value;
    const bytes = Buffer.from(reply.bytes, 'base64');
    return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  }

  return {
    referenceWav: ready.referenceWav,
    outputRecording: ready.outputRecording,
    request: (method, payload) => post('/request', payload === undefined ? { method } : { method, payload }),
    command: (name, args) => post('/command', { command: name, args }),
    async restartEngine() {
      await post('/engine/restart', {});
    },
    relayEvents(deliver) {
      void (async () => {
        let seen = 0;
        while (!closed) {
          const events = (await (await fetch(`${base}/events?after=${seen}`)).json()) as unknown[];
          seen += events.length;
          for (const envelope of events) deliver(envelope);
        }
      })().catch((error: unknown) => {
        if (!closed) throw error;
      });
    },
    async close() {
      closed = true;
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), EXIT_LIMIT_MS);
      await exited;
      clearTimeout(timer);
    },
  };
}

// Polls until `check` holds (the backend works on its own threads and in real time).
export async function until(check: () => boolean, what: string | (() => string), limitMs = 60_000): Promise<void> {
  const deadline = Date.now() + limitMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`Timed out waiting for ${typeof what === 'string' ? what : what()}.`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
