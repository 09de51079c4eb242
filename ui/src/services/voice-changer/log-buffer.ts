// The voice changer's log view: newest entry first, at most 5 MiB of formatted text. Over the
// limit, entries go from the middle: the newest and the oldest 100 always stay, and one marker
// entry says how many were left out.
import type { LogEntry } from '../../lib/bridge/types';

export const LOG_LIMIT_BYTES = 5 * 1024 * 1024;
export const PROTECTED_TAIL = 100;

const two = (value: number) => String(value).padStart(2, '0');

// The local time of day, "HH:MM:SS".
export function timeOfDay(timestamp: number): string {
  const date = new Date(timestamp);
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

export function formatLogLine(entry: LogEntry): string {
  return `[${timeOfDay(entry.timestamp)}] ${entry.level.toUpperCase()} (${entry.source}) ${entry.message}`;
}

const encoder = new TextEncoder();
const lineSize = (entry: LogEntry) => encoder.encode(formatLogLine(entry)).length + 1;

interface Sized {
  entry: LogEntry;
  size: number;
}

export class LogBuffer {
  private items: Sized[] = []; // newest first
  private total = 0;
  private omitted = 0;
  private shown: readonly LogEntry[] = [];

  constructor(private readonly formatCount: (count: number) => string = (count) => count.toLocaleString()) {}

  get totalBytes(): number {
    return this.total;
  }

  get omittedMiddleCount(): number {
    return this.omitted;
  }

  // The entries as shown: the marker, when anything was omitted, before the oldest 100.
  get entries(): readonly LogEntry[] {
    return this.shown;
  }

  // Newest first; `atEnd` puts them after the oldest entry instead of before the newest.
  add(entries: readonly LogEntry[], atEnd = false): void {
    if (entries.length === 0) return;
    const sized = entries.map((entry) => ({ entry, size: lineSize(entry) }));
    this.items = atEnd ? [...this.items, ...sized] : [...sized, ...this.items];
    for (const { size } of sized) this.total += size;
    while (
      this.total + (this.omitted > 0 ? lineSize(this.marker()) : 0) > LOG_LIMIT_BYTES &&
      this.items.length > PROTECTED_TAIL
    ) {
      const [removed] = this.items.splice(this.items.length - PROTECTED_TAIL - 1, 1);
      this.total -= removed?.size ?? 0;
      this.omitted += 1;
    }
    this.refresh();
  }

  clear(): void {
    this.items = [];
    this.total = 0;
    this.omitted = 0;
    this.refresh();
  }

  private marker(): LogEntry {
    const position = Math.max(0, this.items.length - PROTECTED_TAIL);
    const neighbour = this.items[position - 1] ?? this.items[position] ?? this.items[0];
    const noun = this.omitted === 1 ? 'message' : 'messages';
    return {
      timestamp: neighbour?.entry.timestamp ?? 0,
      level: 'warning',
      source: 'electron',
      message: `... ${this.formatCount(this.omitted)} middle log ${noun} omitted to stay within the 5 MiB log buffer ...`,
    };
  }

  private refresh(): void {
    const entries = this.items.map(({ entry }) => entry);
    if (this.omitted > 0) entries.splice(Math.max(0, entries.length - PROTECTED_TAIL), 0, this.marker());
    this.shown = entries;
  }
}
