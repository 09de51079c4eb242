// The engine's sound routes as the pages use them, through the backend's soundboard proxy. Every
// request answers a reply: a thrown error becomes {ok: false, code: "error", detail: its text}.
import { isObject } from '../../lib/json/read';
import { errorText } from '../../lib/reporting/failure-reporter';
import { backendRequest } from '../../lib/shell/transport';
import { type Pad } from './model';

// Failure codes the screens tell apart; any other failure is "error".
export const ENGINE_CODES = [
  'not_running',
  'engine_not_running',
  'engine_outdated',
  'unsupported',
  'too_large',
  'silent',
  'corrupt',
  'file_not_found',
  'output_failed',
] as const;
export type EngineCode = (typeof ENGINE_CODES)[number] | 'error';

export interface EngineReply {
  ok: boolean;
  code?: string;
  detail?: unknown;
  [member: string]: unknown;
}

export interface PlayingEntry {
  // The engine counts plays; kept as text.
  playId: string;
  id: string;
  loop: boolean;
  elapsedMs: number;
}

export const failure = (code: string, detail?: unknown): EngineReply =>
  detail === undefined ? { ok: false, code } : { ok: false, code, detail };

// The code a screen shows for a failed reply.
export function failureCode(reply: EngineReply): EngineCode {
  return ENGINE_CODES.includes(reply.code as (typeof ENGINE_CODES)[number]) ? (reply.code as EngineCode) : 'error';
}

export const needsOutput = (reply: EngineReply) => reply.code === 'not_running' || reply.code === 'engine_not_running';

function asReply(value: unknown): EngineReply {
  if (!isObject(value)) return { ok: true };
  const reply: EngineReply = { ...value, ok: value['ok'] !== false };
  if (!reply.ok && typeof value['code'] !== 'string') reply.code = 'error';
  return reply;
}

async function call(method: string, payload: unknown): Promise<EngineReply> {
  try {
    return asReply(await backendRequest(method, payload));
  } catch (error) {
    return failure('error', errorText(error));
  }
}

export const soundRequest = (path: string, body: unknown = null) => call('soundboardRequest', { path, body });

export const loadSound = (id: string, path: string) => soundRequest('/product/sounds/load', { id, path });

export function playSound(pad: Pad, preview = false): Promise<EngineReply> {
  const body: Record<string, unknown> = {
    id: pad.id,
    gain_db: pad.gainDb,
    loop: pad.loop,
    mic: pad.mic,
    retrigger: pad.loop ? 'toggle' : 'restart',
  };
  if (preview) body['preview'] = true;
  return soundRequest('/product/sounds/play', body);
}

export const stopSounds = () => soundRequest('/product/sounds/stop', {});
export const unloadSound = (id: string) => soundRequest('/product/sounds/unload', { id });
export const sendVolumes = (mic: number, monitor: number) => soundRequest('/product/sounds/volume', { mic, monitor });
export const closeOutput = () => soundRequest('/product/sounds/output', { output_device: null });

export const openOutput = (outputDevice: string, monitorDevice: string | null, reopenOnly = false) =>
  call(
    'soundboardOpenOutput',
    reopenOnly ? { outputDevice, monitorDevice, reopenOnly } : { outputDevice, monitorDevice },
  );

export const previewOutput = (device: string | null) => call('soundboardPreviewOutput', { device });

export const waveform = (path: string, points = 160) => soundRequest('/product/sounds/waveform', { path, points });

export function exportClip(
  path: string,
  outPath: string,
  start?: number | null,
  end?: number | null,
): Promise<EngineReply> {
  const body: Record<string, unknown> = { path, out_path: outPath };
  if (typeof start === 'number') body['start_seconds'] = start;
  if (typeof end === 'number') body['end_seconds'] = end;
  return soundRequest('/product/sounds/export', body);
}

// The id of a play as the engine answered it (a number or a text), as text.
export function playIdOf(value: unknown): string | null {
  return typeof value === 'string' || (typeof value === 'number' && Number.isFinite(value)) ? String(value) : null;
}

export async function listPlaying(): Promise<PlayingEntry[] | null> {
  const reply = await soundRequest('/product/sounds');
  if (!reply.ok || !Array.isArray(reply['playing'])) return null;
  return reply['playing'].flatMap((entry) => {
    const playId = isObject(entry) ? playIdOf(entry['playId']) : null;
    if (!isObject(entry) || playId === null || typeof entry['id'] !== 'string') return [];
    const elapsedMs = typeof entry['elapsedMs'] === 'number' ? entry['elapsedMs'] : 0;
    return [{ playId, id: entry['id'], loop: entry['loop'] === true, elapsedMs }];
  });
}

export const durationOf = (reply: EngineReply): number | undefined => {
  const value = isObject(reply['sound']) ? reply['sound']['durationSeconds'] : reply['durationSeconds'];
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
};
