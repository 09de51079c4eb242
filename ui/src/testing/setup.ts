// Runs before each test file. The files of a worker share its loaded modules and its global
// object, though each file gets a new environment: this unmounts the rendered trees after each
// test, and after each file puts back the timers, the stubbed globals and environment variables,
// removes the globals the file added, and drops the loaded modules, so the next file starts with
// new stores and caches and the testing library's `screen` on the new page's body.
import { afterAll, afterEach, vi } from 'vitest';

const globals = new Set(Object.getOwnPropertyNames(globalThis));

if (typeof document !== 'undefined') {
  const { cleanup } = await import('@testing-library/react');
  afterEach(cleanup);
}

afterAll(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
  for (const name of Object.getOwnPropertyNames(globalThis)) {
    if (!globals.has(name)) Reflect.deleteProperty(globalThis, name);
  }
  vi.resetModules();
});
