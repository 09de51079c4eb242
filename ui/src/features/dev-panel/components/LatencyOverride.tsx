// Fixed latency windows for the next start, in place of every quality mode's smallest ones.
import { useState } from 'react';
import { useStore } from 'zustand';
import type { StoreApi } from 'zustand/vanilla';
import { LATENCY_FIELDS, type DevOverridesStore, type LatencyField } from '../../../services/dev-overrides/overrides';
import { Switch } from './Switch';

function LatencyInput({
  overrides,
  field,
}: {
  overrides: StoreApi<DevOverridesStore>;
  field: (typeof LATENCY_FIELDS)[number];
}) {
  const stored = useStore(overrides, (state) => state.latencyOverride?.[field.field] ?? 0);
  // What is being typed; the stored value otherwise.
  const [draft, setDraft] = useState<string | null>(null);
  const change = (text: string) => {
    setDraft(text);
    const value = Number(text);
    if (text.trim() !== '' && Number.isFinite(value))
      overrides.getState().setLatencyField(field.field as LatencyField, value);
  };
  const id = `dev-latency-${field.field}`;
  return (
    <label className="dev-field" htmlFor={id}>
      <span>{field.label}</span>
      <input
        id={id}
        type="number"
        step={1}
        min={field.min}
        max={field.max}
        value={draft ?? String(stored)}
        onChange={(event) => change(event.target.value)}
        onBlur={() => setDraft(null)}
      />
    </label>
  );
}

export function LatencyOverride({ overrides }: { overrides: StoreApi<DevOverridesStore> }) {
  const on = useStore(overrides, (state) => state.latencyOverride !== null);
  const { setLatencyOverrideEnabled } = overrides.getState();
  return (
    <section className="dev-card" aria-labelledby="dev-latency-title">
      <h2 id="dev-latency-title">Latency override</h2>
      <Switch
        label="Latency override"
        checked={on}
        onChange={setLatencyOverrideEnabled}
        description="Replaces every quality mode's smallest chunk, lookahead, crossfade and output margin from the next Start. Turn it off to go back to the normal presets."
      />
      {on && (
        <>
          <div className="dev-fields">
            {LATENCY_FIELDS.map((field) => (
              <LatencyInput key={field.field} overrides={overrides} field={field} />
            ))}
          </div>
          <button type="button" className="dev-button" onClick={() => setLatencyOverrideEnabled(true)}>
            Reset to 40 / 20 / 5 / 10 ms
          </button>
        </>
      )}
    </section>
  );
}
