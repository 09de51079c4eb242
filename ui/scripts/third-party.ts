// The npm packages whose code or files go into the page set are named, at their version and with
// their licence, in the third-party notices at the top of the tree: a build that takes a package
// the notices do not name so fails.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';

export interface NoticedPackage {
  version: string;
  license: string;
}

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

// The notices' rows of npm packages: "| `name` | version | licence | …".
export function noticedPackages(markdown: string): Map<string, NoticedPackage> {
  const found = new Map<string, NoticedPackage>();
  for (const [, name, version, license] of markdown.matchAll(/^\| `(@?[\w./-]+)` \| ([\w.+-]+) \| ([^|]+?) \|/gm)) {
    found.set(name!, { version: version!, license: license! });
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

export function thirdPartyNotices(noticesFile: string): Plugin {
  let root = process.cwd();
  return {
    name: 'quavora-third-party-notices',
    apply: 'build',
    configResolved(config) {
      root = config.root;
    },
    generateBundle(_, bundle) {
      // The modules of the scripts, and the files copied as they are (fonts, the converter's core).
      const sources = Object.values(bundle).flatMap((output) =>
        output.type === 'chunk' ? Object.keys(output.modules) : output.originalFileNames,
      );
      const folders = new Set<string>();
      for (const source of sources) {
        const folder = packageFolder(source);
        if (folder) folders.add(resolve(root, folder));
      }
      const used = [...folders].map((folder) => {
        const manifest = JSON.parse(readFileSync(resolve(folder, 'package.json'), 'utf8')) as Record<string, unknown>;
        return {
          name: String(manifest['name']),
          version: String(manifest['version']),
          license: String(manifest['license']),
        };
      });
      const problems = noticeProblems(used, noticedPackages(readFileSync(noticesFile, 'utf8')));
      if (problems.length > 0)
        this.error(`The third-party notices (${noticesFile}) are out of date:\n${problems.join('\n')}`);
    },
  };
}
