import { invoke } from '../lib/shell/transport';

export type MeasurementConfig = typeof __QUAVORA_MEASUREMENT__;

export type Reply = { type: 'ready' } | { type: 'error'; code: 'initialization' | 'measurement_id_mismatch' };

export function reply(message: Reply): Promise<unknown> {
  return invoke('desktop_measurement_reply', { message });
}

export function configured(config: MeasurementConfig): boolean {
  return Object.values(config).every((value) => value.trim() !== '');
}

// Start-up of the measurement page. Without a complete analytics configuration collection
// stays off for good, and the page says so once (a failed reply changes nothing).
export async function start(config: MeasurementConfig): Promise<void> {
  if (!configured(config)) {
    await reply({ type: 'error', code: 'initialization' }).catch(() => undefined);
  }
}
