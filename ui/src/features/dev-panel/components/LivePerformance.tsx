// Latency and real-time factor of the running voice changer, with the latency breakdown.
import { useState } from 'react';
import { useStore } from 'zustand';
import type { StoreApi } from 'zustand/vanilla';
import type { VoiceChangerState } from '../../../services/voice-changer/controller';
import { performanceView } from '../performance';

export function LivePerformance({ controller }: { controller: StoreApi<VoiceChangerState> }) {
  const status = useStore(controller, (state) => state.status);
  const [hovered, setHovered] = useState<string | null>(null);
  const view = performanceView(status);
  const shown = view.parts.filter((part) => part.ms > 0);
  const total = shown.reduce((sum, part) => sum + part.ms, 0);

  return (
    <section className="dev-card" aria-labelledby="dev-performance-title">
      <header className="dev-card-header">
        <h2 id="dev-performance-title">Live performance</h2>
        <span className="dev-caption">{view.caption}</span>
      </header>
      <div className="dev-tiles">
        <div className="dev-tile">
          <span className="dev-tile-label">E2E latency</span>
          <span className="dev-tile-value">{view.latency}</span>
        </div>
        <div className="dev-tile">
          <span className="dev-tile-label">Realtime factor</span>
          <span className={`dev-tile-value${view.rating ? ` dev-factor-${view.rating}` : ''}`}>{view.factor}</span>
        </div>
      </div>
      {shown.length > 0 && (
        <>
          <div className="dev-breakdown" role="img" aria-label="Latency breakdown">
            {shown.map((part) => (
              <span
                key={part.key}
                data-part={part.key}
                className="dev-breakdown-segment"
                style={{
                  width: `${(part.ms / total) * 100}%`,
                  backgroundColor: part.color,
                  opacity: hovered !== null && hovered !== part.key ? 0.35 : 1,
                }}
                onMouseEnter={() => setHovered(part.key)}
                onMouseLeave={() => setHovered(null)}
              />
            ))}
          </div>
          <ul className="dev-legend">
            {view.parts.map((part) => (
              <li key={part.key}>
                <span className="dev-legend-swatch" style={{ backgroundColor: part.color }} aria-hidden="true" />
                {part.label} {Math.round(part.ms)} ms
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
