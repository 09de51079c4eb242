// The live performance readout of a run: caption, tiles and the latency breakdown.
import type { EngineState, LatencyBreakdown } from '../../services/voice-changer/controller';

export interface BreakdownPart {
  key: keyof LatencyBreakdown | 'other';
  label: string;
  color: string;
  ms: number;
}

const PARTS: readonly Omit<BreakdownPart, 'ms'>[] = [
  { key: 'chunkMs', label: 'Chunk', color: '#3987e5' },
  { key: 'lookaheadMs', label: 'Lookahead', color: '#d95926' },
  { key: 'crossfadeMs', label: 'Crossfade', color: '#199e70' },
  { key: 'inferenceMs', label: 'Inference', color: '#c98500' },
  { key: 'outputQueueMs', label: 'Output queue', color: '#d55181' },
  { key: 'deviceMs', label: 'Device', color: '#008300' },
];
const OTHER = { key: 'other', label: 'Other', color: 'rgba(255, 255, 255, 0.22)' } as const;

export type FactorRating = 'good' | 'tight' | 'late';

export interface PerformanceView {
  caption: string;
  latency: string;
  factor: string;
  rating: FactorRating | null;
  // Each part with its milliseconds (negative ones as 0); "Other" only when something is left.
  parts: BreakdownPart[];
}

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

export function performanceView(status: EngineState): PerformanceView {
  const performance = status.performance;
  if (!performance) {
    return {
      caption: status.state === 'running' ? 'Waiting for speech' : 'Engine idle',
      latency: '-',
      factor: '-',
      rating: null,
      parts: [],
    };
  }
  const chunk = isNumber(performance.currentMs) ? performance.currentMs.toFixed(0) : '-';
  const total = performance.estimatedE2eLatencyMs;
  const rtf = performance.rtf;
  const breakdown = performance.breakdown ?? {};
  const parts: BreakdownPart[] = PARTS.map((part) => {
    const ms = breakdown[part.key as keyof LatencyBreakdown];
    return { ...part, ms: isNumber(ms) ? Math.max(0, ms) : 0 };
  });
  const other = isNumber(total) ? total - parts.reduce((sum, part) => sum + part.ms, 0) : 0;
  if (performance.breakdown && other > 0) parts.push({ ...OTHER, ms: other });
  return {
    caption: `${performance.engine ?? 'engine'} · ${chunk} ms emission`,
    latency: isNumber(total) ? `${Math.round(total)} ms` : '-',
    factor: isNumber(rtf) ? `${rtf.toFixed(2)}×` : '-',
    rating: isNumber(rtf) ? (rtf <= 0.85 ? 'good' : rtf <= 1 ? 'tight' : 'late') : null,
    parts: performance.breakdown ? parts : [],
  };
}
