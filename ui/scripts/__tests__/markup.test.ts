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

// The opening tag around `at`: from its `<` to the `>` that closes it outside any `{…}`.
function openingTag(source: string, at: number): string {
  const start = source.lastIndexOf('<', at);
  let depth = 0;
  for (let index = start; index < source.length; index += 1) {
    const char = source[index];
    if (char === '{') depth += 1;
    else if (char === '}') depth -= 1;
    else if (char === '>' && depth === 0) return source.slice(start, index + 1);
  }
  return source.slice(start);
}

// A name cut to its box takes its own direction, so that a right-to-left screen cuts a Latin name
// at its end (and the other way round).
it('every element that cuts a name sets dir="auto"', () => {
  const offenders = sources(join(ui, 'src')).flatMap((file) => {
    const source = readFileSync(file, 'utf8');
    return [...source.matchAll(/className=\{[^}]*\bNAME_CUT(?:_TWO)?\b/g)]
      .map((match) => openingTag(source, match.index))
      .filter((tag) => !/\sdir="auto"/.test(tag))
      .map((tag) => `${relative(ui, file)}: ${tag.split('\n')[0]}`);
  });
  expect(offenders).toEqual([]);
});
