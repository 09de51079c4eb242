// The sound editor's part to keep: a range of seconds inside the file, at least 0.2 s and at most
// 30 s long (both limited by the file's duration), moved by handles, drags and arrow keys.
import { formatNumber } from '../../../lib/locale/numbers';

export const MIN_PART = 0.2;
export const MAX_PART = 30;
export const KEY_STEP = 0.1;
export const KEY_STEP_LARGE = 1;
// A part this close to both ends of a short file keeps the file whole.
export const UNTRIMMED_WITHIN = 0.05;
export const WAVEFORM_POINTS = 160;

export interface Range {
  start: number;
  end: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const shortest = (duration: number) => Math.min(MIN_PART, duration);
const longest = (duration: number) => Math.min(MAX_PART, duration);

// The stored trim, or the first 30 s (the whole file when shorter).
export function initialRange(duration: number, trim?: { start?: number | null; end?: number | null }): Range {
  if (trim && typeof trim.start === 'number' && typeof trim.end === 'number') {
    const start = clamp(trim.start, 0, duration);
    return { start, end: clamp(trim.end, start, duration) };
  }
  return { start: 0, end: longest(duration) };
}

// The start handle moves; the end stays.
export function withStart(range: Range, start: number, duration: number): Range {
  const low = Math.max(0, range.end - longest(duration));
  const high = Math.max(low, range.end - shortest(duration));
  return { start: clamp(start, low, high), end: range.end };
}

// The end handle moves; the start stays.
export function withEnd(range: Range, end: number, duration: number): Range {
  const high = Math.min(duration, range.start + longest(duration));
  const low = Math.min(high, range.start + shortest(duration));
  return { start: range.start, end: clamp(end, low, high) };
}

// The whole part moves by `delta` seconds, staying inside the file.
export function moved(range: Range, delta: number, duration: number): Range {
  const length = range.end - range.start;
  const start = clamp(range.start + delta, 0, Math.max(0, duration - length));
  return { start, end: start + length };
}

// A new part drawn from the press point toward the pointer.
export function drawn(from: number, to: number, duration: number): Range {
  const anchor = clamp(from, 0, duration);
  const length = clamp(Math.abs(to - anchor), shortest(duration), longest(duration));
  if (to >= anchor) {
    const end = Math.min(duration, anchor + length);
    return { start: Math.max(0, end - length), end };
  }
  const start = Math.max(0, anchor - length);
  return { start, end: Math.min(duration, start + length) };
}

export type Handle = 'start' | 'end';

// An arrow key on a focused handle: 0.1 s, with Shift 1 s; null for other keys.
export function keyMoved(
  range: Range,
  handle: Handle,
  key: string,
  shift: boolean,
  duration: number,
  rtl = false,
): Range | null {
  const forward = rtl ? 'ArrowLeft' : 'ArrowRight';
  const backward = rtl ? 'ArrowRight' : 'ArrowLeft';
  const sign = key === forward || key === 'ArrowUp' ? 1 : key === backward || key === 'ArrowDown' ? -1 : 0;
  if (sign === 0) return null;
  const step = sign * (shift ? KEY_STEP_LARGE : KEY_STEP);
  return handle === 'start'
    ? withStart(range, range.start + step, duration)
    : withEnd(range, range.end + step, duration);
}

const hundredths = (value: number) => Math.round(value * 100) / 100;

// What a save sends: no trim when the part is (nearly) the whole file of at most 30 s, else the
// bounds to 0.01 s; the duration to 0.01 s.
export function savedTrim(
  range: Range,
  duration: number,
): { start: number | null; end: number | null; duration: number } {
  const whole = range.start <= UNTRIMMED_WITHIN && duration - range.end <= UNTRIMMED_WITHIN && duration <= MAX_PART;
  return whole
    ? { start: null, end: null, duration: hundredths(duration) }
    : { start: hundredths(range.start), end: hundredths(range.end), duration: hundredths(duration) };
}

// m:ss.s with the language's decimal mark: 5.3 → "0:05.3", "0:05,3".
export function formatTime(locale: string, seconds: number): string {
  const tenths = Math.max(0, Math.round(seconds * 10));
  const minutes = Math.floor(tenths / 600);
  const rest = formatNumber(locale, (tenths % 600) / 10, {
    minimumIntegerDigits: 2,
    minimumFractionDigits: 1,
    maximumFractionDigits: 1,
    useGrouping: false,
  });
  return `${minutes}:${rest}`;
}

// Bar heights out of 100: max(3, peak / largest × 96).
export function barHeights(peaks: readonly number[]): number[] {
  const largest = Math.max(0, ...peaks.filter((peak) => Number.isFinite(peak)));
  return peaks.map((peak) => Math.max(3, largest > 0 && Number.isFinite(peak) ? (peak / largest) * 96 : 0));
}
