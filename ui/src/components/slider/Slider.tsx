// A range slider in the product's look: a thin track filled up to the value and a round knob.
// The filled part is the accent colour unless the caller's class sets `--slider-fill`.
import type { ComponentPropsWithRef, CSSProperties } from 'react';
import './slider.css';

export interface SliderProps extends Omit<ComponentPropsWithRef<'input'>, 'type' | 'value' | 'min' | 'max' | 'style'> {
  value: number;
  min: number;
  max: number;
}

export function Slider({ value, min, max, className, ...input }: SliderProps) {
  const share = max > min ? Math.min(1, Math.max(0, (value - min) / (max - min))) : 0;
  const style = { '--slider-at': `${share * 100}%` } as CSSProperties;
  return (
    <input
      {...input}
      type="range"
      min={min}
      max={max}
      value={value}
      className={className ? `slider ${className}` : 'slider'}
      style={style}
    />
  );
}
