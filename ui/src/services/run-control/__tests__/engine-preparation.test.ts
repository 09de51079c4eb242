import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, settle, setUp } from '../../../lib/bridge/__tests__/harness';
import { createEnginePreparation, ENGINE_PREWARM_DELAY_MS, PREPARE_DELAY_MS } from '../engine-preparation';

let tearDown = async () => {};
afterEach(async () => {
  await tearDown();
  tearDown = async () => {};
});

async function mounted() {
  const ctx = setUp();
  const prepared = deferred();
  ctx.shell
    .method('prepareQuavoraEngine', () => prepared.promise)
    .method('voiceTransformPrewarm', { ok: true, started: true });
  await ctx.bridge.hydrate();
  const frames: (() => void)[] = [];
  const view = createEnginePreparation({ bridge: ctx.api, nextFrame: (callback) => void frames.push(callback) });
  tearDown = async () => {
    view.dispose();
    await ctx.tearDown();
  };
  const frame = () => frames.shift()?.();
  const push = async (status: Record<string, unknown>) => {
    ctx.shell.emitBackend('quavoraEngineStatus', status);
    await settle();
  };
  return { ...ctx, view, frame, prepared, push, prewarms: () => ctx.shell.methodCalls('voiceTransformPrewarm') };
}

describe('engine preparation', () => {
  it('prepares two frames and 150 ms after mounting, and keeps the newest status', async () => {
    const ctx = await mounted();
    await vi.advanceTimersByTimeAsync(PREPARE_DELAY_MS);
    ctx.frame();
    await vi.advanceTimersByTimeAsync(PREPARE_DELAY_MS);
    expect(ctx.shell.methodCalls('prepareQuavoraEngine')).toHaveLength(0);
    ctx.frame();
    await vi.advanceTimersByTimeAsync(PREPARE_DELAY_MS - 1);
    expect(ctx.shell.methodCalls('prepareQuavoraEngine')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(ctx.shell.methodCalls('prepareQuavoraEngine')).toHaveLength(1);

    await ctx.push({ phase: 'downloading', progress: 0.4, updatedAt: 20 });
    // The reply was made before the pushed status: it is older and dropped.
    ctx.prepared.resolve({ phase: 'checking', updatedAt: 10 });
    await settle();
    expect(ctx.view.getState().status).toEqual({ phase: 'downloading', progress: 0.4, updatedAt: 20 });
  });

  it('prewarms once, 1 s after the first ready status of a known build; another phase cancels', async () => {
    const ctx = await mounted();
    await ctx.push({ phase: 'ready', variant: 'linux-x86_64-cpu', updatedAt: 1 });
    await vi.advanceTimersByTimeAsync(ENGINE_PREWARM_DELAY_MS - 1);
    await ctx.push({ phase: 'checking', variant: 'linux-x86_64-cpu', updatedAt: 2 });
    await vi.advanceTimersByTimeAsync(ENGINE_PREWARM_DELAY_MS);
    expect(ctx.prewarms()).toEqual([]);

    await ctx.push({ phase: 'ready', variant: 'linux-x86_64-cpu', updatedAt: 3 });
    await vi.advanceTimersByTimeAsync(ENGINE_PREWARM_DELAY_MS);
    await ctx.push({ phase: 'ready', variant: 'linux-x86_64-cpu', updatedAt: 4 });
    await vi.advanceTimersByTimeAsync(ENGINE_PREWARM_DELAY_MS);
    expect(ctx.prewarms()).toEqual([undefined]);
  });

  it('an unknown build is not prewarmed', async () => {
    const ctx = await mounted();
    await ctx.push({ phase: 'ready', variant: 'browser', updatedAt: 1 });
    await vi.advanceTimersByTimeAsync(ENGINE_PREWARM_DELAY_MS);
    expect(ctx.prewarms()).toEqual([]);
  });
});
