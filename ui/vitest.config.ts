import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';
import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config';

// Vitest leaves one core free by default, which on a 2-core machine means a single worker and an
// idle core: at least two workers.
const workers = Math.max(2, availableParallelism() - 1);

// The testing library's `screen` holds the body of the page that was current when the library
// loaded. The files of a worker share the loaded modules but each gets a new page, so the library
// is loaded from its module build like the interface's own modules, which src/testing/setup.ts
// loads afresh for each file.
const testingLibrary = fileURLToPath(new URL('./node_modules/@testing-library/', import.meta.url));

export default defineConfig((env) =>
  mergeConfig(viteConfig(env), {
    test: {
      environment: 'jsdom',
      // A new page per file without a new worker per file: see src/testing/setup.ts.
      isolate: false,
      setupFiles: ['src/testing/setup.ts'],
      alias: [
        { find: /^@testing-library\/(dom|react)$/, replacement: `${testingLibrary}$1/dist/@testing-library/$1.esm.js` },
      ],
      server: { deps: { inline: [/\/node_modules\/@testing-library\//] } },
      include: ['src/**/__tests__/*.test.{ts,tsx}', '{deploy,e2e,integration,scripts}/__tests__/*.test.ts'],
      maxWorkers: workers,
      // A guard against a test that hangs, not a time limit (speed is measured in bench/). The
      // slowest tests render the whole application: under 1 s each on two idle cores, 2 s on two
      // cores shared with four busy processes, 4 s with ten and 10 s with fourteen
      // (bench/README.md); Vitest's 5 s default failed them on loaded machines.
      testTimeout: 20_000,
    },
  }),
);
