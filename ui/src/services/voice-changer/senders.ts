// A sender that keeps at most one call in flight: what arrives meanwhile is merged into one
// pending value, sent when the call ends. Failures are ignored.
export class CoalescingSender<T> {
  private pending: T | undefined;
  private sending = false;

  constructor(
    private readonly send: (value: T) => Promise<unknown>,
    private readonly merge: (pending: T | undefined, next: T) => T = (_, next) => next,
  ) {}

  push(value: T): void {
    this.pending = this.merge(this.pending, value);
    if (!this.sending) void this.flush();
  }

  private async flush(): Promise<void> {
    this.sending = true;
    while (this.pending !== undefined) {
      const value = this.pending;
      this.pending = undefined;
      try {
        await this.send(value);
      } catch {
        // The next value goes out regardless.
      }
    }
    this.sending = false;
  }
}
