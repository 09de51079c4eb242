// Moving a pad with Alt and an arrow key: left and right by one slot (mirrored in right-to-left
// layouts), up and down by a row of five; never past the board's 15 slots.
import { PAD_COUNT } from '../../../services/soundboard/model';

export const ROW = 5;

export function moveTarget(index: number, key: string, rtl: boolean): number | null {
  const steps: Record<string, number> = {
    ArrowLeft: rtl ? 1 : -1,
    ArrowRight: rtl ? -1 : 1,
    ArrowUp: -ROW,
    ArrowDown: ROW,
  };
  const step = steps[key];
  if (step === undefined) return null;
  const target = index + step;
  return target >= 0 && target < PAD_COUNT ? target : null;
}
