// A radio button or a check box in the product's look, with its text beside it; the label
// around both makes the text a press target too.
import type { InputHTMLAttributes, ReactNode } from 'react';
import './choice.css';

export interface ChoiceProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'className' | 'children'> {
  type: 'radio' | 'checkbox';
  children: ReactNode;
}

export function Choice({ type, children, ...input }: ChoiceProps) {
  return (
    <label className="choice">
      <input {...input} type={type} className="choice-box" />
      <span className="choice-text">{children}</span>
    </label>
  );
}
