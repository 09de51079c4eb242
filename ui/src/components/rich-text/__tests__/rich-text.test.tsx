import { cleanup, render } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { RichText } from '../RichText';

afterEach(cleanup);

it.each([
  ['Keep **this** open', 'Keep <strong>this</strong> open'],
  ['**All** of **it**', '<strong>All</strong> of <strong>it</strong>'],
  ['An unpaired ** stays', 'An unpaired ** stays'],
  ['See {{terms}} and {{other}}.', 'See <a>Terms</a> and {{other}}.'],
  ['<b>{{terms}}</b> **x**', '&lt;b&gt;<a>Terms</a>&lt;/b&gt; <strong>x</strong>'],
])('turns “%s” into elements by splitting, markup staying text', (text, html) => {
  // eslint-disable-next-line jsx-a11y/anchor-is-valid -- a fixture element for the markup test, never shown
  const { container } = render(<RichText text={text} parts={{ terms: <a>Terms</a> }} />);
  expect(container.innerHTML).toBe(html);
});
