import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import { loadDeployment, type Deployment } from './deploy/deployment';
import { META_POLICY_PLACEHOLDER, metaPolicy } from './deploy/policy';
import { thirdPartyNotices } from './scripts/third-party';

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));
const NOTICES = here('../THIRD-PARTY-NOTICES.md');

// Writes the deployment's meta policy into the page document.
function pagePolicy(deployment: Deployment): Plugin {
  return {
    name: 'quavora-page-policy',
    transformIndexHtml: {
      order: 'pre',
      handler: (html) => html.replaceAll(META_POLICY_PLACEHOLDER, metaPolicy(deployment)),
    },
  };
}

// `vite build` makes the shipped page set in dist/; `vite build --mode test` makes the one the
// end-to-end tests serve, in dist-test/, with the test deployment's hosts and the test pages.
export default defineConfig(({ mode }) => {
  const test = mode === 'test';
  const deployment = loadDeployment(test ? 'test' : 'production');
  const input: Record<string, string> = {
    app: here('./index.html'),
    measurement: here('./src/measurement/main.ts'),
  };
  if (test) {
    input['test-transport'] = here('./e2e/pages/transport.html');
    input['test-voice-list'] = here('./e2e/pages/voice-list.html');
    input['test-voice-selection'] = here('./e2e/pages/voice-selection.html');
    input['test-startup'] = here('./e2e/pages/startup.html');
    input['test-voice-library'] = here('./e2e/pages/voice-library.html');
    input['test-first-run'] = here('./e2e/pages/first-run.html');
    input['test-languages'] = here('./e2e/pages/languages.html');
    input['test-app-languages'] = here('./e2e/pages/app-languages.html');
    input['test-media'] = here('./e2e/pages/media.html');
    input['test-soundboard'] = here('./e2e/pages/soundboard.html');
  }

  return {
    base: './',
    plugins: [pagePolicy(deployment), thirdPartyNotices(NOTICES, { emit: true })],
    define: {
      __QUAVORA_MEASUREMENT__: JSON.stringify(deployment.measurement),
      __QUAVORA_IDENTITY__: JSON.stringify({
        ...deployment.identityProject,
        // The product web site's desktop sign-in page, the browser sign-in's broker.
        brokerUrl: `https://${deployment.productDomain}/live/sign-in`,
        signInHost: deployment.identity.signInHost,
        tokenHost: deployment.identity.tokenHost,
      }),
      __QUAVORA_SERVICES__: JSON.stringify({
        apiBase: `https://${deployment.apiHost}`,
        cdnBase: `https://${deployment.cdnHost}`,
      }),
      __QUAVORA_WEB_BASE__: JSON.stringify(`https://${deployment.productDomain}`),
    },
    esbuild: { jsx: 'automatic' },
    server: { port: 5123, strictPort: true },
    // The media converter's package starts its worker by a URL relative to its own module, which
    // the development server's dependency bundling would move.
    optimizeDeps: { exclude: ['@ffmpeg/ffmpeg'] },
    // Workers are modules: the converter's worker imports the converter's core at run time.
    worker: { format: 'es', plugins: () => [thirdPartyNotices(NOTICES)] },
    build: {
      outDir: test ? 'dist-test' : 'dist',
      emptyOutDir: true,
      assetsDir: 'assets',
      // Every asset stays a file of the page set, the logo included.
      assetsInlineLimit: 0,
      sourcemap: false,
      rollupOptions: {
        input,
        output: {
          entryFileNames: (chunk) => (chunk.name === 'measurement' ? 'measurement.js' : 'assets/[name]-[hash].js'),
          chunkFileNames: 'assets/[name]-[hash].js',
          assetFileNames: 'assets/[name]-[hash][extname]',
        },
      },
    },
  };
});
