import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config';

export default defineConfig((env) =>
  mergeConfig(viteConfig(env), {
    test: {
      environment: 'jsdom',
      include: ['src/**/__tests__/*.test.{ts,tsx}', '{deploy,e2e,integration,scripts}/__tests__/*.test.ts'],
    },
  }),
);
