// A locale text with elements in it, made by splitting, never by parsing markup: each
// `{{name}}` that `parts` names becomes that element, and segments between double asterisks
// become bold. Everything else stays plain text.
import { Fragment, type ReactNode } from 'react';
import { PLACEHOLDER } from '../../lib/locale/translate';

function bold(text: string, key: string): ReactNode[] {
  // Odd pieces lie between a pair of markers; an unpaired marker stays as written.
  const pieces = text.split('**');
  if (pieces.length % 2 === 0) pieces.splice(-2, 2, `${pieces.at(-2)}**${pieces.at(-1)}`);
  return pieces.flatMap((piece, index): ReactNode[] => {
    if (piece === '') return [];
    return index % 2 === 1 ? [<strong key={`${key}.${index}`}>{piece}</strong>] : [piece];
  });
}

export function RichText({ text, parts = {} }: { text: string; parts?: Readonly<Record<string, ReactNode>> }) {
  const nodes: ReactNode[] = [];
  let last = 0;
  for (const match of text.matchAll(PLACEHOLDER)) {
    const name = match[1]!;
    if (!Object.hasOwn(parts, name)) continue;
    nodes.push(...bold(text.slice(last, match.index), `t${nodes.length}`));
    nodes.push(<Fragment key={`p${nodes.length}`}>{parts[name]}</Fragment>);
    last = match.index + match[0].length;
  }
  nodes.push(...bold(text.slice(last), `t${nodes.length}`));
  return <>{nodes}</>;
}
