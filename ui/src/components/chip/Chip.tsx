// A pill-shaped button for tabs, categories and sort choices, in a row of them, and for a screen's
// own actions. It shows as chosen when it is the selected tab (aria-selected), a pressed toggle
// (aria-pressed) or `active`; `tone` marks the main action or a destructive one; disabled or
// aria-disabled dims it.
import type { ButtonHTMLAttributes } from 'react';
import './chip.css';

export const CHIP_ROW = 'chip-row';

export interface ChipProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> {
  small?: boolean;
  active?: boolean;
  tone?: 'primary' | 'danger';
}

export function Chip({ small = false, active = false, tone, className, ...button }: ChipProps) {
  const classes = ['chip', small && 'chip-small', active && 'chip-active', tone && `chip-${tone}`, className]
    .filter(Boolean)
    .join(' ');
  return <button {...button} type="button" className={classes} />;
}
