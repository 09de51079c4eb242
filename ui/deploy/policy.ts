// The content-security policies the pages live under: the one the shell sends with every
// response, and the narrower one the page document carries in its meta element.
import type { Deployment } from './deployment';

// Placeholders in the page document that the server replaces with a fresh nonce per response.
export const STYLE_NONCE_PLACEHOLDER = '__QUAVORA_STYLE_NONCE__';
export const SCRIPT_NONCE_PLACEHOLDER = '__QUAVORA_SCRIPT_NONCE__';
// Placeholder for the meta policy, filled in by the page build.
export const META_POLICY_PLACEHOLDER = '__QUAVORA_META_POLICY__';

// The shell's command channel: its scheme and its origin on a localhost subdomain.
const IPC_SOURCES = ['ipc:', 'http://ipc.localhost'];

type Directive = [name: string, sources: string[]];

function render(directives: Directive[]): string {
  return directives.map(([name, sources]) => [name, ...sources].join(' ')).join('; ');
}

const https = (host: string) => `https://${host}`;
const anySub = (domain: string) => `https://*.${domain}`;

export function headerPolicy(d: Deployment, nonce?: string): string {
  const withNonce = (sources: string[]) => (nonce === undefined ? sources : [...sources, `'nonce-${nonce}'`]);
  return render([
    ['default-src', ["'self'"]],
    ['script-src', withNonce(["'self'", "'wasm-unsafe-eval'"])],
    ['worker-src', ["'self'", 'blob:']],
    ['connect-src', ["'self'", ...IPC_SOURCES, https(d.apiHost), https(d.identity.signInHost), https(d.identity.tokenHost)]],
    ['img-src', ["'self'", 'data:', 'blob:', https(d.cdnHost), anySub(d.objectStorageDomain), anySub(d.accountPictureDomain)]],
    ['media-src', ["'self'", 'data:', 'blob:', https(d.cdnHost)]],
    ['style-src', withNonce(["'self'", "'unsafe-inline'"])],
    ['font-src', ["'self'", 'data:']],
    ['object-src', ["'none'"]],
    ['base-uri', ["'none'"]],
    ['frame-src', ["'none'"]],
    ['form-action', ["'none'"]],
  ]);
}

export function metaPolicy(d: Deployment): string {
  const { identity: id, analytics: an } = d;
  return render([
    ['default-src', ["'self'"]],
    [
      'connect-src',
      [
        "'self'",
        ...IPC_SOURCES,
        'http://localhost:*',
        'http://127.0.0.1:*',
        'ws://localhost:*',
        'ws://127.0.0.1:*',
        anySub(d.productDomain),
        https(id.signInHost),
        https(id.tokenHost),
        https(id.providerApiHost),
        anySub(id.providerApiDomain),
        anySub(id.databaseDomain),
        anySub(id.hostingDomain),
        ...an.collectionDomains.map(anySub),
        anySub(an.tagManagerDomain),
        anySub(an.adMeasurementDomain),
      ],
    ],
    ['img-src', ["'self'", 'https:', 'data:', 'blob:']],
    ['media-src', ["'self'", 'data:', 'blob:', https(d.cdnHost)]],
    ['font-src', ["'self'", 'data:']],
    ['style-src', ["'self'", "'unsafe-inline'"]],
    ['script-src', ["'self'", https(an.tagScriptHost)]],
  ]);
}

export function applyNonce(html: string, nonce: string): string {
  return html.replaceAll(STYLE_NONCE_PLACEHOLDER, nonce).replaceAll(SCRIPT_NONCE_PLACEHOLDER, nonce);
}
