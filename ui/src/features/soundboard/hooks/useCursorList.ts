// A community list fetched page by page with the server's `next` cursor: requested again when its
// key changes (after `delay` ms when given), the next page when asked for. An id is listed once:
// a later page's entry of an id already shown is left out.
import { isObject, readUnique } from '../../../lib/json/read';
import { useCallback, useEffect, useRef, useState } from 'react';

export interface CursorList<T> {
  items: readonly T[];
  loading: boolean;
  failed: boolean;
  hasMore: boolean;
  more(): void;
  retry(): void;
}

// A page's entries under `key`, each read (those that do not read and repeated ids left out).
export function readPage<T extends { id: string }>(
  value: unknown,
  key: string,
  read: (entry: unknown) => T | null,
): { items: T[]; next: string | null } {
  const next = isObject(value) && typeof value['next'] === 'string' && value['next'] !== '' ? value['next'] : null;
  return { items: readUnique(isObject(value) ? value[key] : undefined, read), next };
}

// The entries of `more` whose ids `list` does not hold yet, after those of `list`.
export function appendNew<T extends { id: string }>(list: readonly T[], more: readonly T[]): T[] {
  const seen = new Set(list.map((entry) => entry.id));
  return [...list, ...more.filter((entry) => !seen.has(entry.id))];
}

export function useCursorList<T extends { id: string }>(
  key: string,
  fetchPage: (cursor?: string) => Promise<{ items: T[]; next: string | null }>,
  delay = 0,
): CursorList<T> {
  const [items, setItems] = useState<T[]>([]);
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState(false);
  const [next, setNext] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const generation = useRef(0);
  const fetcher = useRef(fetchPage);
  fetcher.current = fetchPage;
  const busy = useRef(false);

  useEffect(() => {
    const mine = ++generation.current;
    setItems([]);
    setNext(null);
    setFailed(false);
    setLoading(true);
    busy.current = true;
    const run = () =>
      fetcher.current().then(
        (page) => {
          if (mine !== generation.current) return;
          busy.current = false;
          setItems(page.items);
          setNext(page.next);
          setLoading(false);
        },
        () => {
          if (mine !== generation.current) return;
          busy.current = false;
          setFailed(true);
          setLoading(false);
        },
      );
    if (delay <= 0) {
      void run();
      return;
    }
    const timer = setTimeout(() => void run(), delay);
    return () => clearTimeout(timer);
  }, [key, delay, attempt]);

  const more = useCallback(() => {
    if (!next || busy.current) return;
    const mine = generation.current;
    busy.current = true;
    void fetcher.current(next).then(
      (page) => {
        if (mine !== generation.current) return;
        busy.current = false;
        setItems((old) => appendNew(old, page.items));
        setNext(page.next);
      },
      () => {
        if (mine === generation.current) busy.current = false;
      },
    );
  }, [next]);

  return { items, loading, failed, hasMore: next !== null, more, retry: () => setAttempt((value) => value + 1) };
}
