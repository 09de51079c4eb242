// The drawn level meter: a bar that follows the microphone's level each animation frame. The
// plain meter fills on the level itself; the sensitivity meter fills on a decibel scale from -70
// to -20 dB. The bar turns green above the gate (on the same scale), or once it shows any level
// without one.
import { useEffect, useRef } from 'react';
import { decibelFill, followFill, plainFill, sensitivityFill } from './meter';
import './level-meter.css';

export interface LevelMeterProps {
  // The current level, read every frame.
  level: () => number;
  label: string;
  variant?: 'plain' | 'sensitivity';
  inputVolume?: number;
  // The manual gate in dB on the sensitivity meter.
  gateDb?: number | null;
}

export function LevelMeter({ level, label, variant = 'plain', inputVolume = 1, gateDb = null }: LevelMeterProps) {
  const fill = useRef<HTMLDivElement>(null);
  const read = useRef({ level, variant, inputVolume, gateDb });
  read.current = { level, variant, inputVolume, gateDb };

  useEffect(() => {
    let drawn = 0;
    let shown = '0.00';
    let last: number | null = null;
    let frame = requestAnimationFrame(function draw(time) {
      const current = read.current;
      const value = current.level();
      const target = current.variant === 'sensitivity' ? sensitivityFill(value, current.inputVolume) : plainFill(value);
      drawn = followFill(drawn, target, last === null ? 16 : time - last);
      last = time;
      const bar = fill.current;
      if (bar) {
        bar.style.inlineSize = `${(drawn * 100).toFixed(2)}%`;
        const now = drawn.toFixed(2);
        if (now !== shown) bar.parentElement?.setAttribute('aria-valuenow', (shown = now));
        const gate = current.gateDb === null ? null : decibelFill(current.gateDb);
        bar.classList.toggle('level-meter-open', gate === null ? drawn > 0.05 : drawn >= gate);
      }
      frame = requestAnimationFrame(draw);
    });
    return () => cancelAnimationFrame(frame);
  }, []);

  return (
    <div className="level-meter" role="meter" aria-label={label} aria-valuemin={0} aria-valuemax={1} aria-valuenow={0}>
      <div ref={fill} className="level-meter-fill" />
    </div>
  );
}
