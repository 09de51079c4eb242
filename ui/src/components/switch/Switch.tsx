// An on/off switch: a button whose content (a label, an icon, texts) comes first and the track
// with its knob last. Callers style the button; the track looks the same everywhere.
import type { ButtonHTMLAttributes, ReactNode } from 'react';
import './switch.css';

export interface SwitchProps extends Omit<
  ButtonHTMLAttributes<HTMLButtonElement>,
  'type' | 'role' | 'onChange' | 'aria-checked'
> {
  checked: boolean;
  onChange(checked: boolean): void;
  children?: ReactNode;
}

export function Switch({ checked, onChange, children, ...button }: SwitchProps) {
  return (
    <button {...button} type="button" role="switch" aria-checked={checked} onClick={() => onChange(!checked)}>
      {children}
      <span className="switch-track" aria-hidden="true">
        <span className="switch-thumb" />
      </span>
    </button>
  );
}
