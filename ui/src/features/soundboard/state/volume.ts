// A pad's volume: the slider shows linear gain from 0 to 2 (200 %); pads keep decibels.
export const MAX_LINEAR = 2;
export const SILENT_DB = -60;

export function gainToLinear(db: number): number {
  if (!Number.isFinite(db) || db <= SILENT_DB) return 0;
  return Math.min(MAX_LINEAR, 10 ** (db / 20));
}

export function linearToGain(linear: number): number {
  if (!(linear > 0)) return SILENT_DB;
  return Math.round(20 * Math.log10(Math.min(MAX_LINEAR, linear)) * 100) / 100;
}
