// Named topics with ordered subscribers. A subscriber that throws does not keep the others from
// the payload; its exception surfaces on its own.
export type Unsubscribe = () => void;
type Callback = (payload: unknown) => void;

export function notifyAll<T>(callbacks: Iterable<(payload: T) => void>, payload: T): void {
  for (const callback of [...callbacks]) {
    try {
      callback(payload);
    } catch (error) {
      queueMicrotask(() => {
        throw error;
      });
    }
  }
}

export class Topics {
  private readonly topics = new Map<string, Set<Callback>>();

  // Payloads come from the backend as it sends them; the subscriber names the shape it expects.
  subscribe<T>(topic: string, callback: (payload: T) => void): Unsubscribe {
    let callbacks = this.topics.get(topic);
    if (!callbacks) this.topics.set(topic, (callbacks = new Set()));
    // Each subscription is its own entry, so one callback subscribed twice is removed once.
    const entry: Callback = (payload) => callback(payload as T);
    callbacks.add(entry);
    return () => void callbacks.delete(entry);
  }

  publish(topic: string, payload: unknown): void {
    const callbacks = this.topics.get(topic);
    if (callbacks) notifyAll(callbacks, payload);
  }
}
