// A pill-shaped button for tabs, categories and sort choices, in a row of them. It shows as
// chosen when it is the selected tab (aria-selected), a pressed toggle (aria-pressed) or `active`.
import type { ButtonHTMLAttributes } from 'react';
import './chip.css';

export const CHIP_ROW = 'chip-row';

export interface ChipProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> {
  small?: boolean;
  active?: boolean;
}

export function Chip({ small = false, active = false, className, ...button }: ChipProps) {
  const classes = ['chip', small && 'chip-small', active && 'chip-active', className].filter(Boolean).join(' ');
  return <button {...button} type="button" className={classes} />;
}
