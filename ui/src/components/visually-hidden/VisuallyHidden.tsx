// Text for assistive technology only: read out, never shown. `VISUALLY_HIDDEN` is the class for
// an element that must keep its own tag (a label).
import type { HTMLAttributes } from 'react';
import './visually-hidden.css';

export const VISUALLY_HIDDEN = 'visually-hidden';

export function VisuallyHidden(props: Omit<HTMLAttributes<HTMLSpanElement>, 'className'>) {
  return <span {...props} className={VISUALLY_HIDDEN} />;
}
