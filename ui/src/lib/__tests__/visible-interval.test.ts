import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { everyWhileVisible } from '../visible-interval';

let visibility: DocumentVisibilityState = 'visible';
const show = (state: DocumentVisibilityState) => {
  visibility = state;
  document.dispatchEvent(new Event('visibilitychange'));
};

beforeEach(() => {
  vi.useFakeTimers();
  visibility = 'visible';
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

it('ticks only while the page is visible, at once when it is shown again, and not after the stop', () => {
  const tick = vi.fn();
  const stop = everyWhileVisible(tick, 5_000);
  vi.advanceTimersByTime(10_000);
  expect(tick).toHaveBeenCalledTimes(2);
  show('hidden');
  vi.advanceTimersByTime(60_000);
  expect(tick).toHaveBeenCalledTimes(2);
  show('visible');
  expect(tick).toHaveBeenCalledTimes(3);
  show('visible'); // shown twice: still one timer
  vi.advanceTimersByTime(5_000);
  expect(tick).toHaveBeenCalledTimes(4);
  stop();
  show('hidden');
  show('visible');
  vi.advanceTimersByTime(60_000);
  expect(tick).toHaveBeenCalledTimes(4);
});

it('starts without a timer on a hidden page', () => {
  visibility = 'hidden';
  const tick = vi.fn();
  const stop = everyWhileVisible(tick, 5_000);
  vi.advanceTimersByTime(60_000);
  expect(tick).not.toHaveBeenCalled();
  show('visible');
  expect(tick).toHaveBeenCalledTimes(1);
  stop();
});
