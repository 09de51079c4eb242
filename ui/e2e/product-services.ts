// Starts the product-service stand-ins (tools/product-services) as a child process for the
// tests: Vitest's global set-up and the Playwright fixtures.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { control, type SeedAccount } from '../src/testing/product-services';

const PROGRAM = fileURLToPath(new URL('../../tools/product-services/main.mjs', import.meta.url));
const FIXTURES = fileURLToPath(new URL('../../build/fixtures', import.meta.url));

export interface ProductServices {
  origin: string;
  seed: SeedAccount;
  // Calls a control route (/__control/<path>) and answers its JSON.
  control(path: string, init?: { method?: string; body?: unknown }): Promise<unknown>;
  stop(): Promise<void>;
}

export async function startProductServices(): Promise<ProductServices> {
  const args = [PROGRAM, '--port', '0'];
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
    control: (path, init) => control(origin, path, init),
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.stdin?.end();
        setTimeout(() => child.kill('SIGTERM'), 5000).unref();
      }),
  };
}
