import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readGpuSupport } from '../../../lib/bridge/replies';
import { GPU_CHECK_TIMEOUT_MS, GPU_OVERRIDE_KEY, type GpuSupport } from '../../../services/hardware/gpu-support';
import { HardwareGate } from '../components/HardwareGate';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const support = (
  status: GpuSupport['status'],
  reason: string,
  dedicatedMemoryMb: number | null = null,
): GpuSupport => ({
  status,
  reason,
  vendor: 'intel',
  dedicatedMemoryMb,
});

function setup(answers: (() => Promise<unknown>)[], stored: string | null = null) {
  const bridge = {
    // The backend's raw answer, read as the bridge reads it.
    getGpuSupport: vi.fn(async () => readGpuSupport(await answers.shift()!())),
    setHardwareContext: vi.fn(async () => undefined),
    loadStoreSync: vi.fn(() => stored),
    saveStore: vi.fn(async () => Promise.reject(new Error('disk full'))),
  };
  const track = vi.fn();
  render(
    <HardwareGate bridge={bridge} track={track}>
      <main>application</main>
    </HardwareGate>,
  );
  const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
  return { bridge, track, settle };
}

const application = () => screen.queryByText('application');

describe('the hardware gate', () => {
  it.each([
    ['supported', support('supported', 'cpu_only'), true, '', 'none'],
    ['unsupported', support('unsupported', 'no_gpu', 1024), false, 'Graphics card not supported', 'under_2gb'],
    ['limited', support('limited', 'integrated_gpu_only', 4096), false, 'Only integrated graphics found', '4_8gb'],
    ['unreadable', 'nonsense', true, '', 'none'],
  ])('a %s machine', async (_case, answer, shown, title, bucket) => {
    const { bridge, track, settle } = setup([async () => answer]);
    expect(screen.getByRole('status')).toBeTruthy();
    await settle();
    expect(application() !== null).toBe(shown);
    if (title) expect(screen.getByRole('heading').textContent).toBe(title);
    const result = typeof answer === 'string' ? { status: 'unknown', reason: 'check_failed', vendor: 'none' } : answer;
    expect(track).toHaveBeenCalledWith('hardware_check_completed', {
      status: result.status,
      reason: result.reason,
      gpu_vendor: result.vendor,
      vram_bucket: bucket,
      blocked: !shown,
    });
    expect(bridge.setHardwareContext).toHaveBeenCalledWith({
      status: result.status,
      reason: result.reason,
      vendor: result.vendor,
      vramBucket: bucket,
      overridden: false,
    });
  });

  it('a check that takes longer than 4 s counts as unknown and its late answer is ignored', async () => {
    let answer!: (value: GpuSupport) => void;
    const { settle } = setup([() => new Promise((resolve) => (answer = resolve))]);
    await act(() => vi.advanceTimersByTimeAsync(GPU_CHECK_TIMEOUT_MS - 1));
    expect(application()).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(application()).toBeTruthy();
    answer(support('unsupported', 'no_gpu'));
    await settle();
    expect(application()).toBeTruthy();
  });

  it('checks again with a spinner, and lets the user continue anyway for good', async () => {
    let again!: (value: GpuSupport) => void;
    const { bridge, track, settle } = setup([
      async () => support('unsupported', 'no_directx12_gpu'),
      () => new Promise((resolve) => (again = resolve)),
    ]);
    await settle();
    expect(screen.getByText(/DirectX 12/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Check again' }));
    expect(screen.getByRole('button', { name: 'Check again' }).getAttribute('aria-busy')).toBe('true');
    again(support('unsupported', 'no_gpu'));
    await settle();
    expect(screen.getByText(/doesn't have one/).textContent).not.toMatch(/DirectX/);

    fireEvent.click(screen.getByRole('button', { name: 'Continue anyway' }));
    await settle();
    expect(application()).toBeTruthy();
    expect(bridge.saveStore).toHaveBeenCalledWith(GPU_OVERRIDE_KEY, 'true');
    expect(track).toHaveBeenCalledWith('hardware_check_overridden', { reason: 'no_gpu', gpu_vendor: 'intel' });
    expect(track.mock.calls.filter(([name]) => name === 'hardware_check_completed')).toHaveLength(1);
    expect(bridge.setHardwareContext).toHaveBeenLastCalledWith(expect.objectContaining({ overridden: true }));
  });

  it('does not block once the stored override is "true"', async () => {
    const { track, settle } = setup([async () => support('unsupported', 'no_gpu')], 'true');
    await settle();
    expect(application()).toBeTruthy();
    expect(track).toHaveBeenCalledWith('hardware_check_completed', expect.objectContaining({ blocked: false }));
  });
});
