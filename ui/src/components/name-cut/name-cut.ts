// Names that may be long (a sound's, a pad's, a board's): `NAME_CUT` shows one line cut with an
// ellipsis, `NAME_CUT_TWO` up to two; neither widens its layout. `cutName` cuts a name that goes
// into a text of its own (a menu entry, a dialog's sentence), where a style cannot reach it.
import './name-cut.css';

export const NAME_CUT = 'name-cut';
export const NAME_CUT_TWO = 'name-cut-two';

// How many characters of a name a text shows (as many as a board's or a pad's own name may have).
export const NAME_TEXT_LIMIT = 40;

export function cutName(name: string, limit = NAME_TEXT_LIMIT): string {
  const characters = Array.from(name);
  return characters.length > limit
    ? `${characters
        .slice(0, limit - 1)
        .join('')
        .trimEnd()}…`
    : name;
}
