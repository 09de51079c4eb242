// Timing records of the voice changer's slow steps (a sample download, a start), ended once and
// handed to analytics as performance samples.
import type { Analytics } from '../analytics/client';

export type TraceName = 'voice_sample_preparation' | 'voice_changer_startup';
export type TraceOutcome = 'success' | 'failure' | 'cancelled';
export type CacheState = 'cold' | 'warm' | 'resumed' | 'unknown';

export interface Clock {
  // Milliseconds since the epoch.
  wall(): number;
  // Milliseconds of a clock that never goes back.
  monotonic(): number;
}

export const systemClock: Clock = {
  wall: () => Date.now(),
  monotonic: () => performance.now(),
};

export class Trace {
  private readonly startTimeMs: number;
  private readonly started: number;
  private ended = false;

  constructor(
    private readonly name: TraceName,
    private readonly engineVariant: string,
    private readonly cacheState: CacheState,
    private readonly analytics: Pick<Analytics, 'recordPerformance'>,
    private readonly clock: Clock = systemClock,
  ) {
    this.startTimeMs = clock.wall();
    this.started = clock.monotonic();
  }

  // At least 1.
  elapsedMs(): number {
    return Math.max(1, Math.round(this.clock.monotonic() - this.started));
  }

  // Only the first call counts.
  end(outcome: TraceOutcome): void {
    if (this.ended) return;
    this.ended = true;
    this.analytics.recordPerformance({
      name: this.name,
      startTimeMs: this.startTimeMs,
      durationMs: this.elapsedMs(),
      engineVariant: this.engineVariant,
      cacheState: this.cacheState,
      outcome,
    });
  }
}
