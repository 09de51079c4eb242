// The content-security policies the pages live under: the one the shell sends with every
// response, and the narrower one the page document carries in its meta element. Both are
// rendered from the directive templates of context.json, which the desktop application's
// context generator renders the same way.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Deployment } from './deployment';

// Placeholders in the page document that the server replaces with a fresh nonce per response.
export const STYLE_NONCE_PLACEHOLDER = '__QUAVORA_STYLE_NONCE__';
export const SCRIPT_NONCE_PLACEHOLDER = '__QUAVORA_SCRIPT_NONCE__';
// Placeholder for the meta policy, filled in by the page build.
export const META_POLICY_PLACEHOLDER = '__QUAVORA_META_POLICY__';

// A directive and its source templates. A template names at most one deployment value in
// braces ("https://*.{identity.hostingDomain}"); a list value gives one source per entry.
// "{development}" stands for the development server's sources, which only a development
// policy has.
type DirectiveTemplate = [name: string, sources: string[]];

interface PolicyTemplates {
  headerPolicy: DirectiveTemplate[];
  metaPolicy: DirectiveTemplate[];
}

const DEVELOPMENT = '{development}';
const PLACEHOLDER = /\{([A-Za-z.]+)\}/;

const templates = JSON.parse(
  readFileSync(fileURLToPath(new URL('./context.json', import.meta.url)), 'utf8'),
) as PolicyTemplates;

function lookup(deployment: Deployment, path: string): string[] {
  let value: unknown = deployment;
  for (const key of path.split('.')) {
    value = typeof value === 'object' && value !== null ? (value as Record<string, unknown>)[key] : undefined;
  }
  if (typeof value === 'string') return [value];
  if (Array.isArray(value) && value.every((v) => typeof v === 'string')) return value as string[];
  throw new Error(`The policy names {${path}}, which the deployment does not hold.`);
}

function expand(source: string, deployment: Deployment): string[] {
  if (source === DEVELOPMENT) return [];
  const [placeholder, path] = PLACEHOLDER.exec(source) ?? [];
  if (placeholder === undefined || path === undefined) return [source];
  return lookup(deployment, path).map((value) => source.replace(placeholder, value));
}

function render(directives: DirectiveTemplate[], deployment: Deployment, nonce?: string): string {
  return directives
    .map(([name, sources]) => {
      const expanded = sources.flatMap((source) => expand(source, deployment));
      if (nonce !== undefined && (name === 'script-src' || name === 'style-src')) expanded.push(`'nonce-${nonce}'`);
      return [name, ...expanded].join(' ');
    })
    .join('; ');
}

export function headerPolicy(d: Deployment, nonce?: string): string {
  return render(templates.headerPolicy, d, nonce);
}

export function metaPolicy(d: Deployment): string {
  return render(templates.metaPolicy, d);
}

export function applyNonce(html: string, nonce: string): string {
  return html.replaceAll(STYLE_NONCE_PLACEHOLDER, nonce).replaceAll(SCRIPT_NONCE_PLACEHOLDER, nonce);
}
