// @vitest-environment node
// The source tree's import rules: shared code (lib, components, config, testing, styles) never
// imports a feature or the app; a feature never imports another feature or the app; the
// measurement page stands alone; there are no barrel (index) files; and no file reaches itself
// through its imports, type imports included.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';

const src = fileURLToPath(new URL('../../src', import.meta.url));

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(entry.name) ? [path] : [];
  });
}

// "features/voice-library", "lib", "app", ...: the part of the tree a file belongs to; the
// entry files directly in src/ belong to none.
function area(file: string): string {
  const parts = relative(src, file).split('/');
  if (parts.length === 1 || parts[0] === '..') return '';
  return parts[0] === 'features' ? `features/${parts[1]}` : (parts[0] ?? '');
}

const IMPORTS = /(?:from|import)\s*\(?\s*'(\.[^']*)'/g;

function refused(from: string, to: string): boolean {
  if (from === to || from === '' || to === '') return false;
  if (from === 'app') return to === 'measurement';
  if (from.startsWith('features/')) return to === 'app' || to.startsWith('features/') || to === 'measurement';
  return to === 'app' || to.startsWith('features/') || (from !== 'measurement' && to === 'measurement');
}

it('imports flow from shared code to features to the app, and no file is a barrel', () => {
  const problems: string[] = [];
  for (const file of sources(src)) {
    const name = relative(src, file);
    if (/(^|\/)index\.tsx?$/.test(name)) problems.push(`${name} is a barrel file`);
    const text = readFileSync(file, 'utf8');
    for (const [, spec = ''] of text.matchAll(IMPORTS)) {
      if (refused(area(file), area(resolve(dirname(file), spec)))) problems.push(`${name} imports ${spec}`);
    }
  }
  expect(problems).toEqual([]);
});

// The module file an import names, or null for anything else (a style sheet, an asset).
function moduleFile(from: string, spec: string): string | null {
  const base = resolve(dirname(from), spec);
  return ['.ts', '.tsx'].map((ending) => base + ending).find((path) => existsSync(path)) ?? null;
}

it('has no import cycles, not even through type imports', () => {
  const files = sources(src);
  const edges = new Map(
    files.map((file) => [
      file,
      [...readFileSync(file, 'utf8').matchAll(IMPORTS)].flatMap(([, spec = '']) => moduleFile(file, spec) ?? []),
    ]),
  );
  // Tarjan's strongly connected components; a component of more than one file is a cycle.
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const cycles: string[][] = [];
  const visit = (file: string) => {
    index.set(file, index.size);
    low.set(file, index.get(file)!);
    stack.push(file);
    for (const next of edges.get(file) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(file, Math.min(low.get(file)!, low.get(next)!));
      } else if (stack.includes(next)) {
        low.set(file, Math.min(low.get(file)!, index.get(next)!));
      }
    }
    if (low.get(file) !== index.get(file)) return;
    const component: string[] = [];
    for (let top = stack.pop(); top !== undefined; top = top === file ? undefined : stack.pop())
      component.push(relative(src, top));
    if (component.length > 1 || edges.get(file)?.includes(file)) cycles.push(component.sort());
  };
  for (const file of files) if (!index.has(file)) visit(file);
  expect(cycles).toEqual([]);
});
