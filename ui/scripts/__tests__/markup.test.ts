// @vitest-environment node
// Texts from the backend and the product's services are only ever rendered as text: no page code
// (tests aside) turns a string into markup.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';

const ui = fileURLToPath(new URL('../..', import.meta.url));
const MARKUP =
  /\b(?:innerHTML|outerHTML)\s*\+?=|insertAdjacentHTML|dangerouslySetInnerHTML|document\.write|createContextualFragment/;

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === '__tests__' ? [] : sources(path);
    return /\.(ts|tsx)$/.test(entry.name) ? [path] : [];
  });
}

it('no page code writes markup from text', () => {
  const offenders = [...sources(join(ui, 'src')), ...sources(join(ui, 'e2e/pages'))]
    .filter((file) => MARKUP.test(readFileSync(file, 'utf8')))
    .map((file) => relative(ui, file));
  expect(offenders).toEqual([]);
});
