import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EngineRuntimeStatus } from '../../services/voice-changer/controller';
import { COMPLETION_DELAY_MS, createEngineAnalytics, preparationErrorCode } from '../banners/engine-analytics';

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

function setUp() {
  const events: [string, Record<string, unknown>][] = [];
  const properties: Record<string, unknown>[] = [];
  const counted = createEngineAnalytics({
    trackEvent: (name, params = {}) => void events.push([name, params]),
    setUserProperties: (values) => void properties.push(values),
  });
  const observe = (status: EngineRuntimeStatus, afterMs = 0) => {
    counted.observe({ variant: 'linux-x86_64-cpu', engineVersion: '3.1.0', modelVersion: 'm7', ...status });
    vi.advanceTimersByTime(afterMs);
  };
  return { events, properties, observe, names: () => events.map(([name]) => name) };
}

describe('the engine preparation analytics', () => {
  it('counts a preparation with a download from start to completion', () => {
    const { events, properties, observe } = setUp();
    observe({ phase: 'checking' }, 2_000);
    observe({ phase: 'downloading', progress: 0.1, totalBytes: 157_286_400 }, 30_000);
    observe({ phase: 'downloading', progress: 0.9, totalBytes: 157_286_400 }, 10_000);
    observe({ phase: 'verifying' }, 3_000);
    observe({ phase: 'ready', modelSource: 'cdn' }, COMPLETION_DELAY_MS);
    expect(events).toEqual([
      ['engine_preparation_started', { variant: 'linux-x86_64-cpu', initial_phase: 'checking' }],
      [
        'engine_download_started',
        { variant: 'linux-x86_64-cpu', engine_version: '3.1.0', model_version: 'm7', download_size_mb: 150 },
      ],
      ['engine_download_completed', { variant: 'linux-x86_64-cpu', duration_seconds: 40, download_size_mb: 150 }],
      [
        'engine_preparation_completed',
        {
          variant: 'linux-x86_64-cpu',
          engine_version: '3.1.0',
          model_version: 'm7',
          duration_seconds: 47,
          included_download: true,
          model_source: 'cdn',
        },
      ],
    ]);
    expect(properties).toEqual([{ engine_variant: 'linux-x86_64-cpu' }]);
  });

  it('sends no completion when another phase comes within 1.5 s of "ready"', () => {
    const { names, observe } = setUp();
    observe({ phase: 'checking' });
    observe({ phase: 'ready' }, COMPLETION_DELAY_MS - 1);
    observe({ phase: 'checking' }, 10_000);
    expect(names()).toEqual(['engine_preparation_started']);
    observe({ phase: 'ready', engineVersion: undefined }, COMPLETION_DELAY_MS);
    expect(names()).toEqual(['engine_preparation_started', 'engine_preparation_completed']);
  });

  it('counts a failure with its stage and code, and a retry as a new preparation', () => {
    const { events, observe, names } = setUp();
    observe({ phase: 'downloading' });
    observe({ phase: 'error', message: 'The download of the model failed.', retryable: true });
    observe({ phase: 'error', message: 'The download of the model failed.', retryable: true });
    expect(events.at(-1)).toEqual([
      'engine_preparation_failed',
      { variant: 'linux-x86_64-cpu', stage: 'downloading', error_code: 'download_failed', retryable: true },
    ]);
    observe({ phase: 'extracting' });
    observe({ phase: 'error', failurePhase: 'extracting', errorCode: 'insufficient_disk_space' });
    expect(names().filter((name) => name === 'engine_preparation_started')).toHaveLength(2);
    expect(events.at(-1)).toEqual([
      'engine_preparation_failed',
      { variant: 'linux-x86_64-cpu', stage: 'extracting', error_code: 'insufficient_disk_space', retryable: false },
    ]);
  });

  it('leaves statuses of a development runtime out', () => {
    const { events, properties, observe } = setUp();
    observe({ phase: 'downloading', usingDevelopmentRuntime: true });
    observe({ phase: 'ready', usingDevelopmentRuntime: true }, COMPLETION_DELAY_MS);
    expect([events, properties]).toEqual([[], []]);
  });

  it.each([
    ['Not enough Disk Space for the model.', 'insufficient_disk_space'],
    ['Could not read the engine manifest.', 'manifest_download_failed'],
    ['This release does not have a build for this computer.', 'unsupported_variant'],
    ['The engine speaks an old protocol.', 'incompatible_protocol'],
    ['The model failed its integrity check.', 'integrity_check_failed'],
    ['The package is incomplete.', 'incomplete_package'],
    ['A network error occurred.', 'download_failed'],
    ['Something else.', 'preparation_failed'],
  ])('derives the code of %j as %s', (message, code) => expect(preparationErrorCode(message)).toBe(code));
});
