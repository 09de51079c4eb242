// The third-party notices at the top of the tree name every npm package whose code or files go
// into the page set (at its version and with its licence) and every library the converter's core
// was configured with, and every licence they name has its text in licenses/: a build where one
// of these does not hold fails. The main build puts the notices and the licence texts into the
// page set as third-party-notices.markup, as the About dialog shows them.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import type { Plugin } from 'vite';
import { noticesMarkup } from './notices-markup';

export interface NoticedPackage {
  version: string;
  license: string;
}

// One table of the notices: its column headers, and each row as header → cell.
export interface NoticeTable {
  headers: string[];
  rows: Record<string, string>[];
}

export const NOTICES_ASSET = 'third-party-notices.markup';
const CORE_PACKAGE = '@ffmpeg/core';
// Configure switches that take in no one else's code.
const BUILD_SWITCHES = new Set([
  'gpl',
  'version3',
  'nonfree',
  'cross-compile',
  'shared',
  'static',
  'pic',
  'lto',
  'small',
  'runtime-cpudetect',
  'hardcoded-tables',
]);

// The folder of the package a module or file belongs to (its innermost node_modules entry), if
// any, as absolute or as relative as the path given.
export function packageFolder(id: string): string | undefined {
  const path = id.replace(/^\0/, '').split('?')[0]!.replaceAll('\\', '/');
  const marker = 'node_modules/';
  const inner = path.lastIndexOf(`/${marker}`);
  const start = inner >= 0 ? inner + 1 : path.startsWith(marker) ? 0 : -1;
  if (start < 0) return undefined;
  const [scope, name] = path.slice(start + marker.length).split('/');
  if (!scope || (scope.startsWith('@') && !name)) return undefined;
  return path.slice(0, start) + marker + (scope.startsWith('@') ? `${scope}/${name}` : scope);
}

const cells = (line: string) =>
  line
    .trim()
    .replace(/^\||\|$/g, '')
    .split('|')
    .map((cell) => cell.trim());

// The Markdown tables of the notices (a header line, a |---| line, then rows).
export function noticeTables(markdown: string): NoticeTable[] {
  const tables: NoticeTable[] = [];
  const lines = markdown.split('\n');
  for (let i = 0; i + 1 < lines.length; i++) {
    if (!lines[i]!.startsWith('|') || !/^\|(\s*:?-+:?\s*\|)+\s*$/.test(lines[i + 1]!)) continue;
    const headers = cells(lines[i]!);
    const rows: Record<string, string>[] = [];
    for (i += 2; i < lines.length && lines[i]!.startsWith('|'); i++) {
      const row = cells(lines[i]!);
      rows.push(Object.fromEntries(headers.map((header, column) => [header, row[column] ?? ''])));
    }
    tables.push({ headers, rows });
  }
  return tables;
}

const unquote = (cell: string) => cell.replace(/^`(.*)`$/, '$1');

// The rows of the table of npm packages: "| `name` | version | licence | …".
export function noticedPackages(markdown: string): Map<string, NoticedPackage> {
  const found = new Map<string, NoticedPackage>();
  for (const table of noticeTables(markdown).filter((t) => t.headers[0] === 'Package')) {
    for (const row of table.rows) {
      found.set(unquote(row['Package']!), { version: row['Version']!, license: row['Licence']! });
    }
  }
  return found;
}

// What is wrong between the packages a build took and the notices, one line each.
export function noticeProblems(
  used: Iterable<{ name: string; version: string; license: string }>,
  noticed: Map<string, NoticedPackage>,
): string[] {
  const problems: string[] = [];
  for (const { name, version, license } of used) {
    const notice = noticed.get(name);
    if (!notice) problems.push(`${name} ${version} (${license}) is not named`);
    else if (notice.version !== version || notice.license !== license) {
      problems.push(
        `${name} is named as ${notice.version} (${notice.license}), the build took ${version} (${license})`,
      );
    }
  }
  return problems;
}

// The licence and exception ids of an SPDX expression.
export function licenseIds(expression: string): string[] {
  return expression.split(/[\s()]+/).filter((word) => word !== '' && !['AND', 'OR', 'WITH'].includes(word));
}

// The file in licenses/ that holds the text of a licence id: one text serves "-only" and "-or-later".
export function licenseTextFile(id: string): string {
  return `${id.replace(/(-only|-or-later|\+)$/, '')}.txt`;
}

// The licences named in any table's Licence column whose text is not among `texts` (file names).
export function missingLicenseTexts(tables: NoticeTable[], texts: ReadonlySet<string>): string[] {
  const problems: string[] = [];
  for (const row of tables.flatMap((table) => table.rows)) {
    const expression = row['Licence'];
    if (expression === undefined) continue;
    for (const id of licenseIds(expression)) {
      const file = licenseTextFile(id);
      if (!texts.has(file)) problems.push(`${id} (${Object.values(row)[0]}) has no text: licenses/${file} is missing`);
    }
  }
  return [...new Set(problems)];
}

// The `--enable-…` options of FFmpeg's configuration inside a module built from it (the
// configuration string its libraries keep); undefined when it holds none.
export function configuredOptions(module: Uint8Array): string[] | undefined {
  const text = Buffer.from(module.buffer, module.byteOffset, module.byteLength).toString('latin1');
  const options = new Set<string>();
  let found = false;
  for (const [run] of text.matchAll(/[\x20-\x7e]*--cc=[\x20-\x7e]*/g)) {
    found = true;
    for (const [option] of run.matchAll(/--enable-[\w-]+/g)) options.add(option);
  }
  return found ? [...options] : undefined;
}

// The options that take in a library which no row of the core's table names.
export function coreLibraryProblems(options: string[], tables: NoticeTable[]): string[] {
  const named = new Set(
    tables
      .filter((table) => table.headers.includes('FFmpeg option'))
      .flatMap((table) => table.rows.flatMap((row) => [...row['FFmpeg option']!.matchAll(/--enable-[\w-]+/g)]))
      .map(([option]) => option),
  );
  return options
    .filter((option) => !BUILD_SWITCHES.has(option.slice('--enable-'.length)) && !named.has(option))
    .map((option) => `the converter's core was configured with ${option}, which no library of the notices names`);
}

// The page set's copy: the notices, then the text of each licence they name.
export function noticesAsset(markdown: string, texts: ReadonlyMap<string, string>): string {
  const files = [
    ...new Set(
      noticeTables(markdown)
        .flatMap((table) => table.rows.map((row) => row['Licence'] ?? ''))
        .flatMap(licenseIds)
        .map(licenseTextFile),
    ),
  ].sort();
  return noticesMarkup(
    markdown,
    files.map((file) => [file, texts.get(file)!] as const),
  );
}

export function thirdPartyNotices(noticesFile: string, options: { emit?: boolean } = {}): Plugin {
  let root = process.cwd();
  return {
    name: 'quavora-third-party-notices',
    apply: 'build',
    configResolved(config) {
      root = config.root;
    },
    generateBundle(_, bundle) {
      const markdown = readFileSync(noticesFile, 'utf8');
      const tables = noticeTables(markdown);
      const licensesDir = resolve(dirname(noticesFile), 'licenses');
      const texts = new Map(
        readdirSync(licensesDir).map((file) => [file, readFileSync(resolve(licensesDir, file), 'utf8')] as const),
      );
      const problems = missingLicenseTexts(tables, new Set(texts.keys()));

      // The modules of the scripts, and the files copied as they are (fonts, the converter's core).
      const folders = new Set<string>();
      for (const output of Object.values(bundle)) {
        const sources = output.type === 'chunk' ? Object.keys(output.modules) : output.originalFileNames;
        for (const source of sources) {
          const folder = packageFolder(source);
          if (!folder) continue;
          folders.add(resolve(root, folder));
          if (output.type === 'asset' && source.endsWith('.wasm') && folder.endsWith(`/${CORE_PACKAGE}`)) {
            const configured = configuredOptions(
              typeof output.source === 'string' ? Buffer.from(output.source) : output.source,
            );
            if (configured) problems.push(...coreLibraryProblems(configured, tables));
            else problems.push(`${source} holds no FFmpeg configuration to check against the notices`);
          }
        }
      }
      const used = [...folders].map((folder) => {
        const manifest = JSON.parse(readFileSync(resolve(folder, 'package.json'), 'utf8')) as Record<string, unknown>;
        return {
          name: String(manifest['name']),
          version: String(manifest['version']),
          license: String(manifest['license']),
        };
      });
      problems.push(...noticeProblems(used, noticedPackages(markdown)));
      if (problems.length > 0)
        this.error(`The third-party notices (${noticesFile}) are out of date:\n${problems.join('\n')}`);
      if (options.emit)
        this.emitFile({ type: 'asset', fileName: NOTICES_ASSET, source: noticesAsset(markdown, texts) });
    },
  };
}
