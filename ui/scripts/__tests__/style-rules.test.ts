// @vitest-environment node
// The style sheets' rules: colours come from the design tokens (src/styles/tokens.css) and from
// nowhere else, and every token a sheet uses is defined there.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';

const src = fileURLToPath(new URL('../../src', import.meta.url));
const TOKENS = 'styles/tokens.css';

function sheets(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sheets(path);
    return entry.name.endsWith('.css') ? [path] : [];
  });
}

// A sheet's declarations, without its comments.
const declarations = (file: string) => readFileSync(file, 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');

const LITERAL =
  /#[0-9a-f]{3,8}\b|\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch)\(\s*[\d.]|:[^;{}]*(?<![\w-])(?:white|black|red|green|blue|gr[ae]y|yellow|orange|purple|pink|silver)\b/gi;

it('takes every colour from the design tokens', () => {
  const literals = sheets(src)
    .filter((file) => relative(src, file) !== TOKENS)
    .flatMap((file) =>
      [...declarations(file).matchAll(LITERAL)].map(([found]) => `${relative(src, file)}: ${found.trim()}`),
    );
  expect(literals).toEqual([]);
});

it('uses no token that the token file does not define', () => {
  const defined = new Set(
    [...declarations(join(src, TOKENS)).matchAll(/(--(?:color|rgb)-[\w-]+):/g)].map(([, name]) => name),
  );
  const missing = sheets(src).flatMap((file) =>
    [...declarations(file).matchAll(/var\((--(?:color|rgb)-[\w-]+)\)/g)]
      .map(([, name]) => name!)
      .filter((name) => !defined.has(name))
      .map((name) => `${relative(src, file)}: ${name}`),
  );
  expect(missing).toEqual([]);
});

// The native window paints its background, and the toolkit's highlights, before and beside the
// pages: the colours it is given are the tokens'.
it('gives the native window the tokens’ background and accent', () => {
  const tokens = declarations(join(src, TOKENS));
  const rgb = (name: string) => {
    const found = new RegExp(`--rgb-${name}:\\s*(\\d+) (\\d+) (\\d+);`).exec(tokens);
    return found
      ? `#${found
          .slice(1)
          .map((part) => Number(part).toString(16).padStart(2, '0'))
          .join('')}`
      : null;
  };
  const context = JSON.parse(readFileSync(join(src, '../deploy/context.json'), 'utf8')) as {
    window: { background: string; accent: string };
  };
  expect({ background: context.window.background, accent: context.window.accent }).toEqual({
    background: rgb('bg'),
    accent: rgb('accent'),
  });
});
