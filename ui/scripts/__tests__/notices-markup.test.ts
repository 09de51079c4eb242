import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { markdownMarkup, noticesMarkup, reflowed } from '../notices-markup';

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

describe('the notices as the About dialog shows them', () => {
  it('renders the Markdown for a reader and leaves out the notes in comments', () => {
    const markdown = [
      '# Third-party software',
      '',
      'Quavora is licensed under the GPL, version 3 or',
      'later (`LICENSE`), **free** software <!-- a note for developers -->.',
      '',
      '<!-- Three checks keep this file whole:',
      'the page build fails. -->',
      '',
      '## In the pages',
      '',
      '| Package | Version | Licence |',
      '|---|---|---|',
      '| `react` | 19.3.1 | MIT |',
      '| `a&b` | 1 | <ISC> |',
      '',
      '- FFmpeg `n5.1.4`',
      '  (https://github.com/FFmpeg/FFmpeg);',
      '- zlib `v1.2.11`.',
      '',
      '```',
      '--enable-gpl',
      '--enable-zlib',
      '```',
    ].join('\n');
    expect(markdownMarkup(markdown)).toBe(
      [
        '<span size="x-large" weight="bold">Third-party software</span>',
        'Quavora is licensed under the GPL, version 3 or later (LICENSE), <b>free</b> software .',
        '<span size="large" weight="bold">In the pages</span>',
        '• <b>react</b> — Version: 19.3.1 · Licence: MIT\n• <b>a&amp;b</b> — Version: 1 · Licence: &lt;ISC&gt;',
        '• FFmpeg n5.1.4 (https://github.com/FFmpeg/FFmpeg);\n• zlib v1.2.11.',
        '<tt>--enable-gpl\n--enable-zlib</tt>',
      ].join('\n\n'),
    );
  });

  it('joins a licence text’s wrapped paragraphs and keeps the lines meant as lines', () => {
    const text = [
      '                    GNU GENERAL PUBLIC LICENSE',
      '                       Version 3, 29 June 2007',
      '',
      ' Copyright (C) 2007 Free Software Foundation, Inc. <https://fsf.org/>',
      ' Everyone is permitted to copy and distribute verbatim copies',
      ' of this license document, but changing it is not allowed.',
      '',
      'PREAMBLE',
      '  Developers that use the GNU GPL protect your rights with two steps:',
      '(1) assert copyright on the software, and (2) offer you this License',
      'giving you legal permission to copy, distribute and/or modify it.',
      '1. Redistributions of source code must retain the above notice, this',
      '   list of conditions.  And the following disclaimer below these.',
      '2. Redistributions in binary form must reproduce the notice.',
      '',
      'Introduction',
      '============',
      '',
      '51 Franklin Street, Fifth Floor',
      'Boston, MA 02110-1301 USA',
    ].join('\n');
    expect(reflowed(text)).toBe(
      [
        'GNU GENERAL PUBLIC LICENSE',
        'Version 3, 29 June 2007',
        'Copyright (C) 2007 Free Software Foundation, Inc. <https://fsf.org/>\n' +
          'Everyone is permitted to copy and distribute verbatim copies of this license document, but changing it is not allowed.',
        'PREAMBLE',
        'Developers that use the GNU GPL protect your rights with two steps:\n' +
          '(1) assert copyright on the software, and (2) offer you this License giving you legal permission to copy, distribute and/or modify it.\n' +
          '1. Redistributions of source code must retain the above notice, this list of conditions. And the following disclaimer below these.\n' +
          '2. Redistributions in binary form must reproduce the notice.',
        'Introduction',
        '51 Franklin Street, Fifth Floor\nBoston, MA 02110-1301 USA',
      ].join('\n\n'),
    );
  });

  it('makes markup of the tree’s notices and every licence text, without the developers’ notes', () => {
    const markdown = readFileSync(here('../../../THIRD-PARTY-NOTICES.md'), 'utf8');
    const licenses = here('../../../licenses');
    const texts = readdirSync(licenses).map((file) => [file, readFileSync(`${licenses}/${file}`, 'utf8')] as const);
    const markup = noticesMarkup(markdown, texts);
    const parsed = new DOMParser().parseFromString(`<markup>${markup}</markup>`, 'application/xml');
    expect(parsed.querySelector('parsererror')).toBeNull();
    expect(markup.slice(0, markup.indexOf('Licence texts'))).not.toMatch(/Three checks|check-notices|`/);
    for (const [file] of texts) expect(markup).toContain(`weight="bold">${file.replace(/\.txt$/, '')}</span>`);
  });
});
