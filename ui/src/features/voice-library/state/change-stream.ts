// The community change stream: server-sent events telling that one of the user's published
// voices changed. A "changed" message (or a "ready" after an earlier message) refreshes the
// library 300 ms later; failures and ends reconnect after 2 s, doubling per failure up to 60 s.
import { releaseFailed } from '../../../lib/dropped-failures';

export const IDLE_LIMIT_MS = 45_000;
export const FIRST_RETRY_MS = 2000;
export const LAST_RETRY_MS = 60_000;
export const REFRESH_DELAY_MS = 300;

export interface ChangeStreamDeps {
  // The stream's response; null when the server has none (the loop ends for good).
  open(signal: AbortSignal): Promise<Response | null>;
  refresh(): void;
}

// Messages of a server-sent-event text: blocks split by a blank line, each block's "data: "
// lines joined by line feeds.
export function parseEvents(text: string): { messages: unknown[]; rest: string } {
  const blocks = text.replace(/\r\n?/g, '\n').split('\n\n');
  const rest = blocks.pop() ?? '';
  const messages: unknown[] = [];
  for (const block of blocks) {
    const data = block
      .split('\n')
      .filter((line) => line.startsWith('data: '))
      .map((line) => line.slice('data: '.length));
    if (data.length === 0) continue;
    try {
      messages.push(JSON.parse(data.join('\n')));
    } catch {
      // Not a message of ours.
    }
  }
  return { messages, rest };
}

const typeOf = (message: unknown) =>
  typeof message === 'object' && message !== null ? (message as { type?: unknown }).type : undefined;

// Runs until stopped (or the server has no stream); answers the stop.
export function runChangeStream(deps: ChangeStreamDeps): () => void {
  let stopped = false;
  let abort: AbortController | null = null;
  let wake: (() => void) | null = null;
  let waitTimer: ReturnType<typeof setTimeout> | undefined;
  let refreshTimer: ReturnType<typeof setTimeout> | undefined;
  let receivedAny = false;
  let delay = FIRST_RETRY_MS;

  const scheduleRefresh = () => {
    clearTimeout(refreshTimer);
    refreshTimer = setTimeout(() => {
      if (!stopped) deps.refresh();
    }, REFRESH_DELAY_MS);
  };

  // One connection: true when it ended by itself, false on a failure.
  async function connect(): Promise<boolean | 'gone'> {
    const controller = (abort = new AbortController());
    let idleTimer: ReturnType<typeof setTimeout> | undefined;
    let idle = false;
    let reader: ReadableStreamDefaultReader<Uint8Array> | undefined;
    const armIdle = () => {
      clearTimeout(idleTimer);
      idleTimer = setTimeout(() => {
        idle = true;
        controller.abort();
        reader?.cancel().catch(releaseFailed);
      }, IDLE_LIMIT_MS);
    };
    try {
      armIdle();
      const response = await deps.open(controller.signal);
      if (response === null) return 'gone';
      if (!response.body) return false;
      reader = response.body.getReader();
      const decoder = new TextDecoder();
      let buffer = '';
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return !idle;
        armIdle();
        const { messages, rest } = parseEvents(buffer + decoder.decode(value, { stream: true }));
        buffer = rest;
        for (const message of messages) {
          delay = FIRST_RETRY_MS;
          const type = typeOf(message);
          if (type === 'changed' || (type === 'ready' && receivedAny)) scheduleRefresh();
          receivedAny = true;
        }
      }
    } catch {
      return false;
    } finally {
      clearTimeout(idleTimer);
      controller.abort();
      reader?.cancel().catch(releaseFailed);
    }
  }

  void (async () => {
    while (!stopped) {
      const outcome = await connect();
      if (outcome === 'gone' || stopped) return;
      await new Promise<void>((resolve) => {
        wake = resolve;
        waitTimer = setTimeout(resolve, delay);
      });
      if (outcome === false) delay = Math.min(LAST_RETRY_MS, delay * 2);
    }
  })();

  return () => {
    stopped = true;
    abort?.abort();
    clearTimeout(waitTimer);
    clearTimeout(refreshTimer);
    wake?.();
  };
}
