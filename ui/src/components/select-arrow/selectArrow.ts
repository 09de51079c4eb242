import './select-arrow.css';

// The one arrow of every control that opens a list of choices: a native select, the language
// button. The control keeps room for it at its end (32px of inline padding or more).
export const SELECT_ARROW = 'select-arrow';
