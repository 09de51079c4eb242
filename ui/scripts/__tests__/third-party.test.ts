// @vitest-environment node
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import {
  configuredOptions,
  coreLibraryProblems,
  licenseIds,
  missingLicenseTexts,
  noticedPackages,
  noticeProblems,
  noticesAsset,
  noticeTables,
  packageFolder,
} from '../third-party';

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

describe('the third-party notices check', () => {
  it.each([
    ['/w/ui/node_modules/react/index.js', '/w/ui/node_modules/react'],
    ['/w/ui/node_modules/@ffmpeg/core/dist/esm/ffmpeg-core.js?url', '/w/ui/node_modules/@ffmpeg/core'],
    ['/w/ui/node_modules/firebase/node_modules/idb/build/index.js', '/w/ui/node_modules/firebase/node_modules/idb'],
    [
      'node_modules/@fontsource-variable/inter/files/inter-latin-wght-normal.woff2',
      'node_modules/@fontsource-variable/inter',
    ],
    ['\0/w/ui/node_modules/react/jsx-runtime.js?commonjs-proxy', '/w/ui/node_modules/react'],
    ['/w/ui/src/main.tsx', undefined],
    ['/w/ui/src/my_node_modules/x/index.js', undefined],
    ['/w/ui/node_modules/@scope', undefined],
  ])('finds the package folder of %s', (id, folder) => {
    expect(packageFolder(id)).toBe(folder);
  });

  it('names what is missing or named at another version or licence, from the packages table only', () => {
    const notices = noticedPackages(
      '| Package | Version | Licence | In the pages as |\n|---|---|---|---|\n' +
        '| `react` | 19.3.1 | MIT | the interface |\n| `@ffmpeg/core` | 0.12.9 | GPL-2.0-or-later | x |\n| `idb` | 7.1.1 | MIT | y |\n\n' +
        '| Debian package | Licence | Linked by |\n|---|---|---|\n| `zustand` | MIT | all |\n',
    );
    expect(
      noticeProblems(
        [
          { name: 'react', version: '19.3.1', license: 'MIT' },
          { name: '@ffmpeg/core', version: '0.12.10', license: 'GPL-2.0-or-later' },
          { name: 'idb', version: '7.1.1', license: 'ISC' },
          { name: 'zustand', version: '5.1.0', license: 'MIT' },
        ],
        notices,
      ),
    ).toEqual([
      '@ffmpeg/core is named as 0.12.9 (GPL-2.0-or-later), the build took 0.12.10 (GPL-2.0-or-later)',
      'idb is named as 7.1.1 (MIT), the build took 7.1.1 (ISC)',
      'zustand 5.1.0 (MIT) is not named',
    ]);
  });

  it.each([
    ['MIT', ['MIT']],
    ['BSD-3-Clause OR GPL-2.0-only', ['BSD-3-Clause', 'GPL-2.0-only']],
    ['GPL-3.0-or-later WITH GCC-exception-3.1', ['GPL-3.0-or-later', 'GCC-exception-3.1']],
    ['(MIT OR NCSA) AND Apache-2.0', ['MIT', 'NCSA', 'Apache-2.0']],
  ])('reads the ids of %s', (expression, ids) => {
    expect(licenseIds(expression)).toEqual(ids);
  });

  it('names each licence of any table whose text is missing, one text serving -only and -or-later', () => {
    const tables = noticeTables(
      '| Debian package | Licence | Linked by |\n|---|---|---|\n' +
        '| `libzstd1` | BSD-3-Clause OR GPL-2.0-only | x |\n| `libgcc-s1` | GPL-3.0-or-later WITH GCC-exception-3.1 | all |\n\n' +
        '| Library | Version | Licence | FFmpeg option |\n|---|---|---|---|\n| x264 | 1 | GPL-2.0-or-later | `--enable-libx264` |\n',
    );
    expect(missingLicenseTexts(tables, new Set(['GPL-2.0.txt', 'GPL-3.0.txt', 'BSD-3-Clause.txt']))).toEqual([
      'GCC-exception-3.1 (`libgcc-s1`) has no text: licenses/GCC-exception-3.1.txt is missing',
    ]);
  });

  it("reads the core's configure options and names those no library row names", () => {
    const module = new TextEncoder().encode(
      '\0\x01x%sconfiguration: --target-os=none --cc=emcc --enable-gpl --enable-cross-compile --enable-libx264 --enable-libfoo\0' +
        '--prefix=/opt --target=generic-gnu --enable-vp8\0',
    );
    const options = configuredOptions(module)!;
    expect(options).toEqual(['--enable-gpl', '--enable-cross-compile', '--enable-libx264', '--enable-libfoo']);
    const tables = noticeTables(
      '| Library | Version | Licence | FFmpeg option |\n|---|---|---|---|\n| x264 | 1 | GPL-2.0-or-later | `--enable-libx264` |\n| libogg | 1 | BSD-3-Clause | with libvorbis |\n',
    );
    expect(coreLibraryProblems(options, tables)).toEqual([
      "the converter's core was configured with --enable-libfoo, which no library of the notices names",
    ]);
    expect(configuredOptions(new TextEncoder().encode('no configuration here'))).toBeUndefined();
  });

  describe("the tree's own notices", () => {
    const markdown = readFileSync(here('../../../THIRD-PARTY-NOTICES.md'), 'utf8');
    const licenses = here('../../../licenses');
    const texts = new Map(readdirSync(licenses).map((file) => [file, readFileSync(`${licenses}/${file}`, 'utf8')]));
    const core = readFileSync(here('../../node_modules/@ffmpeg/core/dist/esm/ffmpeg-core.wasm'));
    const without = (row: string) => markdown.replace(new RegExp(`^\\| ${row} \\|.*\\n`, 'm'), '');

    it('name every library of the installed core and have every licence text, which the asset carries', () => {
      const options = configuredOptions(core)!;
      expect(options).toContain('--enable-libzimg');
      expect(coreLibraryProblems(options, noticeTables(markdown))).toEqual([]);
      expect(missingLicenseTexts(noticeTables(markdown), new Set(texts.keys()))).toEqual([]);
      const asset = noticesAsset(markdown, texts);
      expect(asset).toContain('<b>@ffmpeg/core</b> — Version: 0.12.10 · Licence: GPL-2.0-or-later');
      for (const id of ['GPL-2.0', 'FTL', 'WTFPL', 'LLVM-exception', 'OFL-1.1'])
        expect(asset).toContain(`<span size="large" weight="bold">${id}</span>\n\n`);
    });

    it('fail without a row of the core, a package row or a licence text', () => {
      expect(coreLibraryProblems(configuredOptions(core)!, noticeTables(without('x265')))).toEqual([
        "the converter's core was configured with --enable-libx265, which no library of the notices names",
      ]);
      expect(
        noticeProblems([{ name: 'zustand', version: '5.1.0', license: 'MIT' }], noticedPackages(without('`zustand`'))),
      ).toEqual(['zustand 5.1.0 (MIT) is not named']);
      const withoutIsc = new Set([...texts.keys()].filter((file) => file !== 'ISC.txt'));
      expect(missingLicenseTexts(noticeTables(markdown), withoutIsc)).toEqual([
        'ISC (`idb`) has no text: licenses/ISC.txt is missing',
        'ISC (libass) has no text: licenses/ISC.txt is missing',
      ]);
    });
  });
});
