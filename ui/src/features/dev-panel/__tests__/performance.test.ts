import { describe, expect, it } from 'vitest';
import type { EngineState } from '../../../services/voice-changer/controller';
import { performanceView } from '../performance';

const status = (state: EngineState['state'], performance?: EngineState['performance']): EngineState => ({
  state,
  message: '',
  startedAt: null,
  updatedAt: 0,
  ...(performance ? { performance } : {}),
});

const parts = (view: ReturnType<typeof performanceView>) =>
  Object.fromEntries(view.parts.map((part) => [part.key, part.ms]));

describe('live performance', () => {
  it.each([
    ['idle', status('idle'), 'Engine idle'],
    ['running before any speech', status('running'), 'Waiting for speech'],
    ['running with data', status('running', { engine: 'quavora-vc', currentMs: 39.6 }), 'quavora-vc · 40 ms emission'],
  ])('captions %s', (_, given, caption) => {
    expect(performanceView(given).caption).toBe(caption);
  });

  it.each([
    [0.85, '0.85×', 'good'],
    [0.851, '0.85×', 'tight'],
    [1, '1.00×', 'tight'],
    [1.2, '1.20×', 'late'],
  ])('rates a real-time factor of %f', (rtf, factor, rating) => {
    expect(performanceView(status('running', { rtf }))).toMatchObject({ factor, rating });
  });

  it('shows dashes without data', () => {
    expect(performanceView(status('running'))).toMatchObject({ latency: '-', factor: '-', rating: null, parts: [] });
  });

  it('adds what the parts leave of the total as "Other"', () => {
    const view = performanceView(
      status('running', {
        estimatedE2eLatencyMs: 180.4,
        breakdown: { chunkMs: 40, lookaheadMs: 20, crossfadeMs: 5, inferenceMs: 60, outputQueueMs: -3, deviceMs: 10 },
      }),
    );
    expect(view.latency).toBe('180 ms');
    expect(parts(view)).toEqual({
      chunkMs: 40,
      lookaheadMs: 20,
      crossfadeMs: 5,
      inferenceMs: 60,
      outputQueueMs: 0,
      deviceMs: 10,
      other: 180.4 - 135,
    });
  });

  it('shows no "Other" when the parts add up to more than the total', () => {
    const view = performanceView(
      status('running', { estimatedE2eLatencyMs: 100, breakdown: { chunkMs: 80, inferenceMs: 40 } }),
    );
    expect(view.parts.map((part) => part.key)).not.toContain('other');
  });
});
