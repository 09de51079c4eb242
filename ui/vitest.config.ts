import { availableParallelism } from 'node:os';
import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config';

// Vitest leaves one core free by default, which on a 2-core machine means a single worker while
// most of each file's time is spent waiting on its page environment: at least two workers.
const workers = Math.max(2, availableParallelism() - 1);

export default defineConfig((env) =>
  mergeConfig(viteConfig(env), {
    test: {
      environment: 'jsdom',
      include: ['src/**/__tests__/*.test.{ts,tsx}', '{deploy,e2e,integration,scripts}/__tests__/*.test.ts'],
      maxWorkers: workers,
    },
  }),
);
