// The backend's replies and events as records. What the native side sends is outside data: each
// reply is read once here, where it arrives, and the pages take the record. A member of the wrong
// type reads as absent (or its default); a reply that is not an object reads as an empty one. An
// event whose reader answers null is not for the pages.
import { asBool, asFinite, asText, asTextOrNull, isObject, type JsonObject } from '../json/read';
import { httpUrl } from './links';

const fieldsOf = (value: unknown): JsonObject => (isObject(value) ? value : {});
const nonEmpty = (value: unknown): string | undefined => asText(value) || undefined;

// --- The voice changer's run -------------------------------------------------------------------

export type RunState = 'idle' | 'starting' | 'running' | 'stopping' | 'error';

export interface LatencyBreakdown {
  chunkMs?: number;
  lookaheadMs?: number;
  crossfadeMs?: number;
  inferenceMs?: number;
  outputQueueMs?: number;
  deviceMs?: number;
}

export interface RunPerformance {
  engine?: string;
  currentMs?: number;
  estimatedE2eLatencyMs?: number;
  rtf?: number;
  breakdown?: LatencyBreakdown;
}

// The voice changer's status as the backend publishes it.
export interface EngineState {
  state: RunState;
  message: string;
  startedAt: number | null;
  updatedAt: number;
  runId?: string | null;
  defaultMicSwitched?: boolean;
  performance?: RunPerformance;
}

// Copies the members of `from` that `read` answers, each under its own name.
function copyRead<T extends object>(into: T, from: JsonObject, read: (value: unknown) => unknown, keys: (keyof T)[]) {
  for (const key of keys) {
    const value = read(from[key as string]);
    if (value !== undefined) (into as Record<keyof T, unknown>)[key] = value;
  }
  return into;
}

function readPerformance(value: unknown): RunPerformance | undefined {
  if (!isObject(value)) return undefined;
  const performance = copyRead<RunPerformance>({}, value, asFinite, ['currentMs', 'estimatedE2eLatencyMs', 'rtf']);
  copyRead(performance, value, asText, ['engine']);
  if (isObject(value['breakdown'])) {
    performance.breakdown = copyRead<LatencyBreakdown>({}, value['breakdown'], asFinite, [
      'chunkMs',
      'lookaheadMs',
      'crossfadeMs',
      'inferenceMs',
      'outputQueueMs',
      'deviceMs',
    ]);
  }
  return performance;
}

const RUN_STATES: readonly string[] = ['idle', 'starting', 'running', 'stopping', 'error'] satisfies RunState[];
const isRunState = (value: unknown): value is RunState => typeof value === 'string' && RUN_STATES.includes(value);

// A status, or null when it has no state this client knows.
export function readEngineState(value: unknown): EngineState | null {
  if (!isObject(value) || !isRunState(value['state'])) return null;
  const status: EngineState = {
    state: value['state'],
    message: asText(value['message']) ?? '',
    startedAt: asFinite(value['startedAt']) ?? null,
    updatedAt: asFinite(value['updatedAt']) ?? 0,
  };
  copyRead(status, value, asTextOrNull, ['runId']);
  copyRead(status, value, asBool, ['defaultMicSwitched']);
  const performance = readPerformance(value['performance']);
  if (performance) status.performance = performance;
  return status;
}

// The answer of a run request: start, stop and the controls.
export interface RunAnswer {
  ok: boolean;
  status: EngineState | null;
  error?: string;
  errorCode?: string;
  requiresRestart: boolean;
}

export function readRunAnswer(value: unknown): RunAnswer {
  const reply = fieldsOf(value);
  const answer: RunAnswer = {
    ok: reply['ok'] === true,
    status: readEngineState(reply['status']),
    requiresRestart: reply['requiresRestart'] === true,
  };
  return copyRead(answer, reply, asText, ['error', 'errorCode']);
}

// A line of the engine's log; the time is the page's own when the line has none.
export interface EngineLogLine {
  timestamp?: number;
  level: string;
  source: string;
  message: string;
}

// A line, or null without a message.
export function readEngineLogLine(value: unknown): EngineLogLine | null {
  if (!isObject(value) || typeof value['message'] !== 'string') return null;
  const line: EngineLogLine = {
    level: asText(value['level']) ?? 'info',
    source: asText(value['source']) ?? 'quavora',
    message: value['message'],
  };
  return copyRead(line, value, asFinite, ['timestamp']);
}

export interface RuntimeInfo {
  ready: boolean;
  platformKey?: string;
  message?: string;
}

export function readRuntimeInfo(value: unknown): RuntimeInfo | null {
  if (!isObject(value)) return null;
  const info: RuntimeInfo = { ready: value['ready'] === true };
  copyRead(info, value, asText, ['platformKey', 'message']);
  return info;
}

// --- The engine package ---------------------------------------------------------------------------

// The engine package's preparation as the backend publishes it.
export interface EngineRuntimeStatus {
  phase?: string;
  message?: string;
  progress?: number | null;
  downloadedBytes?: number;
  totalBytes?: number | null;
  engineVersion?: string | null;
  modelVersion?: string | null;
  variant?: string;
  usingDevelopmentRuntime?: boolean;
  retryable?: boolean;
  errorCode?: string | null;
  failurePhase?: string | null;
  modelSource?: string | null;
  requiredBytes?: number | null;
  availableBytes?: number | null;
  optimizing?: boolean;
  updatedAt?: number;
}

const finiteOrNull = (value: unknown) => (value === null ? null : asFinite(value));

// A status, or null for anything but an object.
export function readEngineRuntimeStatus(value: unknown): EngineRuntimeStatus | null {
  if (!isObject(value)) return null;
  const status: EngineRuntimeStatus = {};
  copyRead(status, value, asText, ['phase', 'message', 'variant']);
  copyRead(status, value, asFinite, ['downloadedBytes', 'updatedAt']);
  copyRead(status, value, finiteOrNull, ['progress', 'totalBytes', 'requiredBytes', 'availableBytes']);
  copyRead(status, value, asTextOrNull, ['engineVersion', 'modelVersion', 'errorCode', 'failurePhase', 'modelSource']);
  copyRead(status, value, asBool, ['usingDevelopmentRuntime', 'retryable', 'optimizing']);
  return status;
}

export interface DevelopmentModel {
  mode: string;
  available: boolean;
  prepared: boolean;
  running: boolean;
  modelVersion: string;
  message: string;
}

export function readDevelopmentModel(value: unknown): DevelopmentModel {
  const reply = fieldsOf(value);
  return {
    mode: asText(reply['mode']) ?? '',
    available: reply['available'] === true,
    prepared: reply['prepared'] === true,
    running: reply['running'] === true,
    modelVersion: asText(reply['modelVersion']) ?? '',
    message: asText(reply['message']) ?? '',
  };
}

// The machine's use as the statistics event samples it, each a fraction of the whole; null when it
// could not be measured.
export interface Statistics {
  cpuUsage?: number | null;
  ramUsage?: number | null;
  storageUsage?: number | null;
}

// The sample, or null for anything but an object.
export function readStatistics(value: unknown): Statistics | null {
  if (!isObject(value)) return null;
  return copyRead<Statistics>({}, value, finiteOrNull, ['cpuUsage', 'ramUsage', 'storageUsage']);
}

// The engine's local service for development tools; never in release builds.
export interface LabService {
  ok: boolean;
  url: string;
  managed: boolean;
  token?: string;
  error?: string;
}

export function readLabService(value: unknown): LabService {
  const reply = fieldsOf(value);
  const service: LabService = {
    ok: reply['ok'] === true,
    url: asText(reply['url']) ?? '',
    managed: reply['managed'] === true,
  };
  return copyRead(service, reply, asText, ['token', 'error']);
}

export interface StaticData {
  totalStorage: number | null;
  cpuModel: string;
  totalMemoryGB: number | null;
}

export function readStaticData(value: unknown): StaticData {
  const reply = fieldsOf(value);
  return {
    totalStorage: asFinite(reply['totalStorage']) ?? null,
    cpuModel: asText(reply['cpuModel']) ?? '',
    totalMemoryGB: asFinite(reply['totalMemoryGB']) ?? null,
  };
}

// The lines describing the machine for the log; a line that is not a text is left out.
export const readSystemInfo = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((line): line is string => typeof line === 'string') : [];

// --- Audio devices -----------------------------------------------------------------------------

export interface DeviceEntry {
  id: string;
  name: string;
  maxInputChannels: number;
  maxOutputChannels: number;
  defaultSampleRate: number;
  isDefaultInput?: boolean;
  isDefaultOutput?: boolean;
  legacyIds?: string[];
}

// An entry with text `id` and `name` and numeric channel counts and rate; anything else is null.
export function readDeviceEntry(value: unknown): DeviceEntry | null {
  if (!isObject(value)) return null;
  const { id, name, isDefaultInput, isDefaultOutput, legacyIds } = value;
  const maxInputChannels = asFinite(value['maxInputChannels']);
  const maxOutputChannels = asFinite(value['maxOutputChannels']);
  const defaultSampleRate = asFinite(value['defaultSampleRate']);
  if (typeof id !== 'string' || typeof name !== 'string') return null;
  if (maxInputChannels === undefined || maxOutputChannels === undefined || defaultSampleRate === undefined) return null;
  const entry: DeviceEntry = { id, name, maxInputChannels, maxOutputChannels, defaultSampleRate };
  if (typeof isDefaultInput === 'boolean') entry.isDefaultInput = isDefaultInput;
  if (typeof isDefaultOutput === 'boolean') entry.isDefaultOutput = isDefaultOutput;
  if (Array.isArray(legacyIds)) entry.legacyIds = legacyIds.filter((item): item is string => typeof item === 'string');
  return entry;
}

export function readDeviceList(value: unknown): DeviceEntry[] {
  if (!Array.isArray(value)) return [];
  return value.map(readDeviceEntry).filter((entry): entry is DeviceEntry => entry !== null);
}

export interface DeviceListAnswer {
  ok: boolean;
  devices: DeviceEntry[];
  error?: string;
}

export function readDeviceListAnswer(value: unknown): DeviceListAnswer {
  const reply = fieldsOf(value);
  const error = nonEmpty(reply['error']);
  return { ok: reply['ok'] === true, devices: readDeviceList(reply['devices']), ...(error ? { error } : {}) };
}

// --- Voice samples -----------------------------------------------------------------------------

export interface VoiceModelCheck {
  exists: boolean;
  checksumMatch: boolean;
  // Empty when there is no usable sample.
  refWav: string;
}

export function readVoiceModelCheck(value: unknown): VoiceModelCheck {
  const reply = fieldsOf(value);
  return {
    exists: reply['exists'] === true,
    checksumMatch: reply['checksumMatch'] === true,
    refWav: asText(reply['refWav']) ?? '',
  };
}

export interface VoiceModelDownload {
  ok: boolean;
  refWav?: string;
  error?: string;
  cancelled: boolean;
}

export function readVoiceModelDownload(value: unknown): VoiceModelDownload {
  const reply = fieldsOf(value);
  const download: VoiceModelDownload = { ok: reply['ok'] === true, cancelled: reply['cancelled'] === true };
  return copyRead(download, reply, nonEmpty, ['refWav', 'error']);
}

// A voice sample download's progress as the backend publishes it.
export interface DownloadProgress {
  voiceId: string;
  phase?: string;
  progress?: number;
  receivedBytes?: number;
  error?: string;
}

// The progress, or null without a voice id.
export function readDownloadProgress(value: unknown): DownloadProgress | null {
  if (!isObject(value) || typeof value['voiceId'] !== 'string') return null;
  const progress = copyRead<DownloadProgress>({ voiceId: value['voiceId'] }, value, asFinite, [
    'progress',
    'receivedBytes',
  ]);
  return copyRead(progress, value, asText, ['phase', 'error']);
}

export interface DownloadCancelled {
  ok: boolean;
  cancelled: boolean;
}

export function readDownloadCancelled(value: unknown): DownloadCancelled {
  const reply = fieldsOf(value);
  return { ok: reply['ok'] === true, cancelled: reply['cancelled'] === true };
}

// --- The virtual microphone -------------------------------------------------------------------

export interface VirtualMicStatus {
  installed: boolean;
  deviceName: string | null;
  outputMatch: string | null;
  outputMatchAliases: string[];
  micLabel: string | null;
  restartRequired: boolean;
  updateAvailable: boolean;
  driverPresent?: boolean;
  error?: string;
}

// A status, or a setup step's answer: `ok` as sent (null when absent), the status it holds, and
// its plain members, kept for a failure's diagnostics.
export interface VirtualMicAnswer {
  ok: boolean | null;
  status: VirtualMicStatus;
  details: Record<string, string | number | boolean>;
}

const textOrNull = (value: unknown): string | null => asText(value) ?? null;

export function readVirtualMicStatus(value: unknown): VirtualMicStatus {
  const fields = fieldsOf(value);
  const aliases = Array.isArray(fields['outputMatchAliases']) ? fields['outputMatchAliases'] : [];
  const status: VirtualMicStatus = {
    installed: fields['installed'] === true,
    deviceName: textOrNull(fields['deviceName']),
    outputMatch: textOrNull(fields['outputMatch']),
    outputMatchAliases: aliases.filter((alias): alias is string => typeof alias === 'string'),
    micLabel: textOrNull(fields['micLabel']),
    restartRequired: fields['restartRequired'] === true,
    updateAvailable: fields['updateAvailable'] === true,
  };
  if (typeof fields['driverPresent'] === 'boolean') status.driverPresent = fields['driverPresent'];
  const error = nonEmpty(fields['error']);
  if (error) status.error = error;
  return status;
}

export function readVirtualMicAnswer(value: unknown): VirtualMicAnswer {
  const fields = fieldsOf(value);
  const details: VirtualMicAnswer['details'] = {};
  for (const [name, member] of Object.entries(fields)) {
    if (typeof member === 'string' || typeof member === 'number' || typeof member === 'boolean') details[name] = member;
  }
  return { ok: asBool(fields['ok']) ?? null, status: readVirtualMicStatus(value), details };
}

// --- Sign-in, hardware and microphone -----------------------------------------------------------

export interface DesktopAuthAnswer {
  ok: boolean;
  customToken?: string;
  error?: string;
}

export function readDesktopAuthAnswer(value: unknown): DesktopAuthAnswer {
  const reply = fieldsOf(value);
  return copyRead<DesktopAuthAnswer>({ ok: reply['ok'] === true }, reply, nonEmpty, ['customToken', 'error']);
}

// The running browser sign-in's address, and whether the browser opened at it.
export interface DesktopSignInLink {
  url: string;
  browserOpened: boolean;
}

// The link, or null without an http(s) address or without browserOpened.
export function readDesktopSignInLink(value: unknown): DesktopSignInLink | null {
  if (!isObject(value)) return null;
  const url = asText(value['url']);
  const browserOpened = asBool(value['browserOpened']);
  if (url === undefined || !httpUrl(url) || browserOpened === undefined) return null;
  return { url, browserOpened };
}

export interface AuthFetchRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: string;
}

export interface AuthFetchAnswer {
  status: number;
  statusText: string;
  headers: Record<string, string>;
  body: string;
}

// The identity service's answer as the backend relayed it, or null without a status or body.
export function readAuthFetchAnswer(value: unknown): AuthFetchAnswer | null {
  if (!isObject(value) || typeof value['status'] !== 'number' || typeof value['body'] !== 'string') return null;
  const headers: Record<string, string> = {};
  if (isObject(value['headers'])) {
    for (const [name, text] of Object.entries(value['headers'])) if (typeof text === 'string') headers[name] = text;
  }
  return { status: value['status'], statusText: asText(value['statusText']) ?? '', headers, body: value['body'] };
}

export interface MicrophoneAccess {
  granted: boolean;
}

export const readMicrophoneAccess = (value: unknown): MicrophoneAccess => ({
  granted: fieldsOf(value)['granted'] === true,
});

export const GPU_STATUSES = ['supported', 'limited', 'unsupported', 'unknown'] as const;
export type GpuStatus = (typeof GPU_STATUSES)[number];

export interface GpuSupport {
  status: GpuStatus;
  reason: string;
  vendor: string;
  dedicatedMemoryMb: number | null;
}

// The backend's answer, or null when it does not read.
export function readGpuSupport(value: unknown): GpuSupport | null {
  if (!isObject(value)) return null;
  const { status } = value;
  if (!GPU_STATUSES.includes(status as GpuStatus)) return null;
  return {
    status: status as GpuStatus,
    reason: asText(value['reason']) ?? '',
    vendor: asText(value['vendor']) ?? '',
    dedicatedMemoryMb: asFinite(value['dedicatedMemoryMb']) ?? null,
  };
}

// --- The local control API ---------------------------------------------------------------------

const QUALITY_MODES = ['adaptive', 'high-quality', 'low-latency'] as const;
export type QualityMode = (typeof QUALITY_MODES)[number];

export const isQualityMode = (value: unknown): value is QualityMode => QUALITY_MODES.includes(value as QualityMode);

// What the API changed in the backend, for the pages to follow; each reader answers null for
// anything else.
export interface VoiceSelected {
  voiceId: string;
}

export interface QualitySelected {
  qualityMode: QualityMode;
}

export interface MonitoringChanged {
  enabled: boolean;
}

export function readVoiceSelected(value: unknown): VoiceSelected | null {
  const voiceId = isObject(value) ? nonEmpty(value['voiceId']) : undefined;
  return voiceId ? { voiceId } : null;
}

export function readQualitySelected(value: unknown): QualitySelected | null {
  const qualityMode = isObject(value) ? value['qualityMode'] : undefined;
  return isQualityMode(qualityMode) ? { qualityMode } : null;
}

export function readMonitoringChanged(value: unknown): MonitoringChanged | null {
  const enabled = isObject(value) ? asBool(value['enabled']) : undefined;
  return enabled === undefined ? null : { enabled };
}

// The requests the API hands the pages, each answered by its id: null without an id, with an
// action we do not know, or without the members of its action.
export type CustomVoiceApiRequest =
  | { requestId: string; action: 'create'; name: string; audioFileName: string; hasImage: boolean }
  | { requestId: string; action: 'delete'; voiceId: string };

export type SoundApiRequest =
  { requestId: string; action: 'list' | 'stop' } | { requestId: string; action: 'play'; padId: string };

export function readCustomVoiceApiRequest(value: unknown): CustomVoiceApiRequest | null {
  if (!isObject(value)) return null;
  const requestId = asText(value['requestId']);
  if (requestId === undefined) return null;
  if (value['action'] === 'create') {
    const name = asText(value['name']);
    const audioFileName = asText(value['audioFileName']);
    const hasImage = asBool(value['hasImage']);
    if (name === undefined || audioFileName === undefined || hasImage === undefined) return null;
    return { requestId, action: 'create', name, audioFileName, hasImage };
  }
  const voiceId = asText(value['voiceId']);
  return value['action'] === 'delete' && voiceId !== undefined ? { requestId, action: 'delete', voiceId } : null;
}

export function readSoundApiRequest(value: unknown): SoundApiRequest | null {
  if (!isObject(value)) return null;
  const requestId = asText(value['requestId']);
  const { action } = value;
  if (requestId === undefined) return null;
  if (action === 'list' || action === 'stop') return { requestId, action };
  const padId = asText(value['padId']);
  return action === 'play' && padId !== undefined ? { requestId, action, padId } : null;
}
