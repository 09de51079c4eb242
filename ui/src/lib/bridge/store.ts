// The pages' synchronous copy of the settings store, and the writer that sends changes to the
// backend one key at a time while keeping track of the storage's health.
import { classifyError, type FailureReporter } from '../reporting/failure-reporter';
import { notifyAll } from './topics';

export const STORE_PREFIX = 'quavora-native-store:';

export type StorageHealth = 'disk_full' | 'write_failed' | null;

// In-memory values backed by the page's local storage. Local storage may refuse (quota,
// private mode); the in-memory value stands regardless.
export class StoreMirror {
  private readonly values = new Map<string, string>();
  // Keys the page has written: a snapshot read before that must not undo them.
  private readonly written = new Set<string>();

  constructor(private readonly storage: Storage | null) {}

  read(key: string): string | null {
    const value = this.values.get(key);
    if (value !== undefined) return value;
    try {
      return this.storage?.getItem(STORE_PREFIX + key) ?? null;
    } catch {
      return null;
    }
  }

  write(key: string, value: string): void {
    this.written.add(key);
    this.put(key, value);
  }

  // Copies a snapshot of the backend's store, leaving alone what the page wrote itself.
  copySnapshot(snapshot: unknown): void {
    if (snapshot === null || typeof snapshot !== 'object') return;
    for (const [key, value] of Object.entries(snapshot)) {
      if (typeof value === 'string' && !this.written.has(key)) this.put(key, value);
    }
  }

  private put(key: string, value: string): void {
    this.values.set(key, value);
    try {
      this.storage?.setItem(STORE_PREFIX + key, value);
    } catch {
      // The in-memory copy still holds it.
    }
  }
}

// Runs the backend writes of one key strictly one after another, other keys independently, and
// records per key whether the last one failed.
export class StoreWriter {
  private readonly tails = new Map<string, Promise<void>>();
  private readonly failures = new Map<string, Exclude<StorageHealth, null>>();
  private readonly listeners = new Set<(health: StorageHealth) => void>();
  private current: StorageHealth = null;

  constructor(private readonly reporter: FailureReporter) {}

  run<T>(key: string, operation: () => Promise<T>): Promise<T> {
    const result = (this.tails.get(key) ?? Promise.resolve()).then(operation).then(
      (value) => {
        this.settle(key);
        return value;
      },
      (error: unknown) => {
        this.settle(key, { error });
        throw error;
      },
    );
    const tail = result.then(
      () => undefined,
      () => undefined,
    );
    this.tails.set(key, tail);
    void tail.then(() => {
      if (this.tails.get(key) === tail) this.tails.delete(key);
    });
    return result;
  }

  get health(): StorageHealth {
    return this.current;
  }

  subscribe(listener: (health: StorageHealth) => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  private settle(key: string, failure?: { error: unknown }): void {
    if (!failure) {
      this.failures.delete(key);
    } else {
      const { error } = failure;
      const code = classifyError(error) === 'disk_full' ? 'disk_full' : 'write_failed';
      if (this.failures.get(key) !== code) this.reporter.report('storage', code, {}, 60_000, error);
      this.failures.set(key, code);
    }
    const codes = [...this.failures.values()];
    const health = codes.includes('disk_full') ? 'disk_full' : codes.length > 0 ? 'write_failed' : null;
    if (health === this.current) return;
    this.current = health;
    notifyAll(this.listeners, health);
  }
}
