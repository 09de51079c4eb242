// The third-party notices as the About dialog shows them, in Pango markup: the notices written for
// a reader (headings, paragraphs and list items as lines the window wraps, each row of a table an
// entry of a list, and without the notes for the tree's developers, which the notices keep in
// HTML comments), then the text of each licence they name, its hard-wrapped paragraphs joined.

const escape = (text: string) => text.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');

// Inline Markdown: `code` shows without its quotes, **bold** in bold.
function inline(text: string): string {
  return escape(text)
    .replace(/`([^`]*)`/g, '$1')
    .replace(/\*\*([^*]+)\*\*/g, '<b>$1</b>');
}

const HEADINGS = ['<span size="x-large" weight="bold">', '<span size="large" weight="bold">', '<b>'];
const HEADING_ENDS = ['</span>', '</span>', '</b>'];

function heading(level: number, text: string): string {
  const at = Math.min(level, HEADINGS.length) - 1;
  return `${HEADINGS[at]}${text}${HEADING_ENDS[at]}`;
}

const cells = (line: string) =>
  line
    .trim()
    .replace(/^\||\|$/g, '')
    .split('|')
    .map((cell) => cell.trim());

// The notices' Markdown as markup: one block per heading, paragraph, list, table or code block.
export function markdownMarkup(markdown: string): string {
  const lines = markdown.replace(/<!--[\s\S]*?-->/g, '').split('\n');
  const blocks: string[] = [];
  let paragraph: string[] = [];
  let list: string[] = [];
  const flush = () => {
    if (paragraph.length > 0) blocks.push(inline(paragraph.join(' ')));
    if (list.length > 0) blocks.push(list.map((item) => `• ${inline(item)}`).join('\n'));
    paragraph = [];
    list = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!.trimEnd();
    const title = /^(#{1,6})\s+(.*)$/.exec(line);
    if (line.trim() === '') {
      flush();
    } else if (line.startsWith('```')) {
      flush();
      const code: string[] = [];
      for (i++; i < lines.length && !lines[i]!.startsWith('```'); i++) code.push(lines[i]!);
      blocks.push(`<tt>${escape(code.join('\n'))}</tt>`);
    } else if (title) {
      flush();
      blocks.push(heading(title[1]!.length, inline(title[2]!)));
    } else if (line.startsWith('|') && /^\|(\s*:?-+:?\s*\|)+\s*$/.test(lines[i + 1] ?? '')) {
      flush();
      const headers = cells(line);
      const rows: string[] = [];
      for (i += 2; i < lines.length && lines[i]!.startsWith('|'); i++) {
        const [name = '', ...rest] = cells(lines[i]!);
        const details = rest.map((cell, column) => `${inline(headers[column + 1] ?? '')}: ${inline(cell)}`);
        rows.push(`• <b>${inline(name)}</b> — ${details.join(' · ')}`);
      }
      i--;
      blocks.push(rows.join('\n'));
    } else if (/^[-*]\s/.test(line)) {
      if (paragraph.length > 0) flush();
      list.push(line.replace(/^[-*]\s+/, ''));
    } else if (list.length > 0 && /^\s/.test(line)) {
      list[list.length - 1] += ` ${line.trim()}`;
    } else {
      if (list.length > 0) flush();
      paragraph.push(line.trim());
    }
  }
  flush();
  return blocks.join('\n\n');
}

// A list item's mark, and a copyright line.
const ITEM = /^(?:[-*•]|\(?[0-9a-z]{1,3}[.)])\s/i;
const COPYRIGHT = /^(?:Copyright\s+(?:\(c\)|©|\d)|©)/i;
// A title in capitals, and a rule of dashes or the like.
const TITLE = /^[^\p{Ll}]*\p{Lu}[^\p{Ll}]*$/u;
const RULE = /^[-=_*~#]{3,}$/;

// A licence text with each paragraph that was wrapped at a fixed width on one line, so the window
// wraps it: a paragraph (lines between blank ones) whose lines but the last are long on average
// (at least 60 % of the text's width) is prose, and its lines are joined, but for copyright lines
// and list items after the end of a sentence; other paragraphs (addresses, lists of names) keep
// their lines, and a rule, or a title in capitals that opens a paragraph, stands alone (a rule
// under a line of its own is left out). Indentation goes.
export function reflowed(text: string): string {
  const lines = text.replaceAll('\r', '').split('\n');
  const width = Math.max(0, ...lines.map((line) => line.trimEnd().length).filter((length) => length <= 100));
  const paragraphs: string[][] = [[]];
  for (const line of lines) {
    const trimmed = line.trim();
    const current = paragraphs.at(-1)!;
    if (trimmed === '') paragraphs.push([]);
    else if (RULE.test(trimmed)) paragraphs.push(...(current.length === 1 ? [[]] : [[trimmed], []]));
    else if (current.length === 0 && TITLE.test(trimmed) && trimmed.length < width * 0.6)
      paragraphs.push([trimmed], []);
    else current.push(trimmed);
  }
  return paragraphs
    .filter((paragraph) => paragraph.length > 0)
    .map((paragraph) => {
      const body = paragraph.slice(0, -1);
      const prose = body.length > 0 && body.reduce((sum, line) => sum + line.length, 0) >= body.length * width * 0.6;
      const out: string[] = [];
      paragraph.forEach((line, index) => {
        const before = paragraph[index - 1];
        const joins =
          prose &&
          before !== undefined &&
          !COPYRIGHT.test(line) &&
          !COPYRIGHT.test(before) &&
          !(ITEM.test(line) && /[.:;]$/.test(before));
        // Prose set justified or with two spaces after a sentence gets single spaces.
        const spaced = prose ? line.replace(/ {2,}/g, ' ') : line;
        if (joins) out[out.length - 1] += ` ${spaced}`;
        else out.push(spaced);
      });
      return out.join('\n');
    })
    .join('\n\n');
}

// The notices, then under a heading of their own the texts of the licences (file name → text, in
// the order given), each under its licence's id.
export function noticesMarkup(markdown: string, licences: ReadonlyArray<readonly [string, string]>): string {
  return [
    markdownMarkup(markdown),
    heading(1, 'Licence texts'),
    ...licences.map(([file, text]) => `${heading(2, escape(file.replace(/\.txt$/, '')))}\n\n${escape(reflowed(text))}`),
  ]
    .join('\n\n\n')
    .concat('\n');
}
