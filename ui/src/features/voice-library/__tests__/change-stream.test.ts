import { afterEach, describe, expect, it, vi } from 'vitest';
import { IDLE_LIMIT_MS, parseEvents, REFRESH_DELAY_MS, runChangeStream } from '../state/change-stream';

afterEach(() => vi.useRealTimers());

// A response whose body the test writes to.
function streamResponse() {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
  const encoder = new TextEncoder();
  return {
    response: new Response(body, { status: 200 }),
    send: (text: string) => controller.enqueue(encoder.encode(text)),
    end: () => controller.close(),
  };
}

describe('the community change stream', () => {
  it('reads the data lines of each block as one message', () => {
    expect(
      parseEvents('data: {"type":\ndata: "ready"}\n\n: keep-alive\n\ndata: {"type":"changed"}\r\n\r\ndata: {"ty'),
    ).toEqual({
      messages: [{ type: 'ready' }, { type: 'changed' }],
      rest: 'data: {"ty',
    });
  });

  it('refreshes 300 ms after "changed" (debounced) and after a "ready" that follows earlier messages', async () => {
    vi.useFakeTimers();
    const connections = [streamResponse(), streamResponse()];
    const open = vi.fn(async () => connections.shift()!.response);
    const refresh = vi.fn();
    const first = connections[0]!;
    const second = connections[1]!;
    const stop = runChangeStream({ open, refresh });
    await vi.advanceTimersByTimeAsync(0);
    first.send('data: {"type":"ready"}\n\n');
    await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS);
    expect(refresh).not.toHaveBeenCalled();
    first.send('data: {"type":"changed"}\n\n');
    await vi.advanceTimersByTimeAsync(100);
    first.send('data: {"type":"changed"}\n\n');
    await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS);
    expect(refresh).toHaveBeenCalledTimes(1);
    first.end();
    await vi.advanceTimersByTimeAsync(2000);
    expect(open).toHaveBeenCalledTimes(2);
    second.send('data: {"type":"ready"}\n\n');
    await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS);
    expect(refresh).toHaveBeenCalledTimes(2);
    stop();
  });

  it('backs off 2, 4, 8 … 60 s after failures, counts 45 s of silence as one, and stops for good on 404', async () => {
    vi.useFakeTimers();
    const times: number[] = [];
    const open = vi.fn(async () => {
      times.push(Date.now());
      if (times.length === 1) return streamResponse().response;
      if (times.length === 9) return null;
      throw new Error('offline');
    });
    const start = Date.now();
    runChangeStream({ open, refresh: vi.fn() });
    await vi.advanceTimersByTimeAsync(IDLE_LIMIT_MS + 2000 + 4000 + 8000 + 16_000 + 32_000 + 60_000 + 60_000 + 1000);
    expect(times.map((t) => t - start)).toEqual(
      [
        0,
        IDLE_LIMIT_MS + 2000,
        IDLE_LIMIT_MS + 6000,
        IDLE_LIMIT_MS + 14_000,
        IDLE_LIMIT_MS + 30_000,
        IDLE_LIMIT_MS + 62_000,
        IDLE_LIMIT_MS + 122_000,
        IDLE_LIMIT_MS + 182_000,
        IDLE_LIMIT_MS + 242_000,
      ].slice(0, times.length),
    );
    await vi.advanceTimersByTimeAsync(600_000);
    expect(open).toHaveBeenCalledTimes(9);
  });
});
