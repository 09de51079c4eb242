// @vitest-environment node
// The source tree's import rules: shared code (lib, components, config, testing, styles) never
// imports a feature or the app; a feature never imports another feature or the app; the
// measurement page stands alone; and there are no barrel (index) files.
import { readdirSync, readFileSync } from 'node:fs';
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
    for (const [, spec = ''] of text.matchAll(/(?:from|import)\s*\(?\s*'(\.[^']*)'/g)) {
      if (refused(area(file), area(resolve(dirname(file), spec)))) problems.push(`${name} imports ${spec}`);
    }
  }
  expect(problems).toEqual([]);
});
