// Starts the product-service stand-ins (tools/product-services) as a child process for the
// tests: each Vitest file that talks to them has its own, the Playwright fixtures one per worker.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export interface SeedAccount {
  email: string;
  password: string;
  uid: string;
  idToken: string;
  refreshToken: string;
}

const PROGRAM = fileURLToPath(new URL('../../tools/product-services/main.mjs', import.meta.url));
const FIXTURES = fileURLToPath(new URL('../../build/fixtures', import.meta.url));

export interface ProductServices {
  origin: string;
  seed: SeedAccount;
  // Calls a control route (/__control/<path>) and answers its JSON.
  control(path: string, init?: { method?: string; body?: unknown }): Promise<unknown>;
  // A presigned object-storage link (its bucket host resolves to loopback only in the backend's
  // HTTP client) as an address of this server.
  storageAddress(link: string): string;
  stop(): Promise<void>;
}

// `state`: a folder that keeps the stand-ins' accounts and what users made across runs.
export async function startProductServices({ state }: { state?: string } = {}): Promise<ProductServices> {
  const args = [PROGRAM, '--port', '0'];
  if (state) args.push('--state', state);
  // With the C++ build's fixtures the voice samples are its demo recordings.
  if (existsSync(`${FIXTURES}/demo/reference.wav`)) args.push('--fixtures', FIXTURES);
  const child: ChildProcess = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`product-services exited with ${code} before it listened`)));
    child.once('error', reject);
  });
  const { origin, seed } = JSON.parse(line) as { origin: string; seed: SeedAccount };
  return {
    origin,
    seed,
    async control(path, init = {}) {
      const response = await fetch(`${origin}/__control/${path}`, {
        method: init.method ?? 'POST',
        ...(init.body === undefined ? {} : { body: JSON.stringify(init.body) }),
      });
      if (!response.ok) throw new Error(`control ${path}: ${response.status} ${await response.text()}`);
      return response.json();
    },
    storageAddress(link) {
      const url = new URL(link);
      return `${origin}${url.pathname}${url.search}`;
    },
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.stdin?.end();
        setTimeout(() => child.kill('SIGTERM'), 5000).unref();
      }),
  };
}
