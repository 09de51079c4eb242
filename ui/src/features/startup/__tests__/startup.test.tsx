import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FrontendErrorReport } from '../../../lib/reporting/failure-reporter';
import type { Connectivity } from '../../../services/connectivity/connectivity';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { MIN_LOADING_MS, OfflineStartupGate } from '../components/OfflineStartupGate';
import { StartupScreen } from '../components/StartupScreen';

beforeEach(() => vi.useFakeTimers({ now: 1_700_000_000_250 }));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.electron;
});

// A probe the test answers: each call waits for `answer`.
function scriptedProbe() {
  const pending: ((result: Connectivity) => void)[] = [];
  const probe = vi.fn(() => new Promise<Connectivity>((resolve) => pending.push(resolve)));
  const answer = (result: Connectivity) => act(async () => pending.shift()?.(result));
  return { probe, answer };
}

describe('the start-up screen', () => {
  it('turns its spinner in the phase of the wall clock', () => {
    const { container } = render(<StartupScreen state="loading" />);
    expect(screen.getByRole('status', { name: 'Loading…' })).toBeTruthy();
    expect((container.querySelector('.startup-spinner') as HTMLElement).style.animationDelay).toBe('-250ms');
  });

  it.each([
    [
      'offline',
      'No internet connection',
      'Quavora Live needs an internet connection to start. Check your connection, then try again.',
    ],
    [
      'error',
      'Something went wrong',
      'Quavora Live ran into a problem while loading. Try again, and contact support if it keeps happening.',
    ],
  ] as const)('in its %s state shows the card with a retry that spins while retrying', (state, title, body) => {
    const onRetry = vi.fn();
    const { rerender } = render(<StartupScreen state={state} onRetry={onRetry} />);
    expect(screen.getByRole('heading').textContent).toBe(title);
    expect(screen.getByText(body)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(onRetry).toHaveBeenCalledOnce();
    rerender(<StartupScreen state={state} onRetry={onRetry} retrying message="Own text" />);
    expect(screen.getByText('Own text')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Try again' }).querySelector('.startup-button-spinner')).toBeTruthy();
  });
});

describe('the offline start-up gate', () => {
  it('loads for at least 1.5 s, then shows the offline card whose retry says when still offline', async () => {
    const { probe, answer } = scriptedProbe();
    const reload = vi.fn();
    render(<OfflineStartupGate probe={probe} reload={reload} />);
    await answer('offline');
    await act(() => vi.advanceTimersByTimeAsync(MIN_LOADING_MS - 1));
    expect(screen.getByRole('status')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole('heading').textContent).toBe('No internet connection');

    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await answer('offline');
    expect(screen.getByText('Still offline. Check your connection, then try again.')).toBeTruthy();
    expect(reload).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await answer('online');
    expect(reload).toHaveBeenCalledOnce();
  });

  it('reloads once when the machine comes back online by itself', async () => {
    const { probe, answer } = scriptedProbe();
    const reload = vi.fn();
    render(<OfflineStartupGate probe={probe} reload={reload} />);
    await answer('offline');
    act(() => void window.dispatchEvent(new Event('online')));
    await answer('online');
    expect(reload).toHaveBeenCalledOnce();
  });

  it('stays on the loading screen while the machine is online', async () => {
    const { probe, answer } = scriptedProbe();
    render(<OfflineStartupGate probe={probe} reload={vi.fn()} />);
    await answer('online');
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(screen.getByRole('status')).toBeTruthy();
  });
});

describe('the error boundary', () => {
  function Broken(): never {
    throw Object.assign(new Error('m'.repeat(5_000)), { stack: 's'.repeat(20_000) });
  }

  it('reports a render error with its cut lengths and shows the error screen with a retry', async () => {
    const sent: FrontendErrorReport[] = [];
    window.electron = { captureError: async (report: FrontendErrorReport) => void sent.push(report) } as never;
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { probe, answer } = scriptedProbe();
    const reload = vi.fn();
    render(
      <ErrorBoundary probe={probe} reload={reload}>
        <Broken />
      </ErrorBoundary>,
    );
    expect(sent).toHaveLength(1);
    expect(sent[0]!.message).toHaveLength(4_000);
    expect(sent[0]!.stack).toHaveLength(16_000);
    expect(sent[0]!.componentStack).toContain('Broken');
    expect(logged).toHaveBeenCalledWith('[ui] Uncaught render error:', expect.any(Error));

    await answer('online');
    expect(screen.getByRole('heading').textContent).toBe('Something went wrong');
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await answer('online');
    expect(reload).toHaveBeenCalledOnce();
  });

  it('shows the offline screen when the machine is offline', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { probe, answer } = scriptedProbe();
    render(
      <ErrorBoundary probe={probe} reload={vi.fn()}>
        <Broken />
      </ErrorBoundary>,
    );
    await answer('offline');
    expect(screen.getByRole('heading').textContent).toBe('No internet connection');
  });
});
