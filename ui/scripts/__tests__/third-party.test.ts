// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { noticedPackages, noticeProblems, packageFolder } from '../third-party';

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

  it('names what is missing or named at another version or licence', () => {
    const notices = noticedPackages(
      '| Package | Version | Licence | In the pages as |\n|---|---|---|---|\n' +
        '| `react` | 19.3.1 | MIT | the interface |\n| `@ffmpeg/core` | 0.12.9 | GPL-2.0-or-later | x |\n| `idb` | 7.1.1 | MIT | y |\n',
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
});
