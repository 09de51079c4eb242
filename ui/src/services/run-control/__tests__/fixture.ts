// Run control over a voice-changer controller, the real bridge and a FakeShell (fake timers),
// with a voice-sample backend kept in memory, the REST client on a scripted fetch, and recorded
// analytics and sounds.
import { createAccountStore } from '../../api/account-store';
import { configureApi } from '../../api/http';
import type { VoiceEntry } from '../../api/library';
import type { Analytics } from '../../analytics/client';
import { mount as mountController, settle, type Mount } from '../../voice-changer/__tests__/fixture';
import { createRunControl, SELECTED_VOICE_KEY, type RunControlOptions } from '../run-control';

export { deferred, IDLE, RUNNING, settle, status } from '../../voice-changer/__tests__/fixture';

export const API = 'https://api.quavora.test';
export const hex = (digit: string) => digit.repeat(64);

export const VOICES: VoiceEntry[] = [
  { id: 'aria', name: 'Aria', realtime_sample_checksum: `sha256:${hex('A')}` },
  { id: 'bram', name: 'Bram', realtime_sample_checksum: hex('b') },
  { id: 'nova', name: 'Nova' },
  {
    id: 'monster',
    name: 'Monster',
    sample_checksum: hex('c'),
    effect: { id: 'monster_stack', preset: { name: 'Monster', chain: [] } },
  },
  { id: 'fx_robot', name: 'Robot', effect: { id: 'robot', preset: { name: 'Robot', chain: [] } } },
  { id: 'odd', name: 'Odd', realtime_sample_checksum: 'abc123' },
];

export const refWavOf = (voiceId: string) => `/tmp/quavora-live-refs/1/${voiceId}.wav`;

// The backend's voice samples: what is stored (voice id → checksum) and, per voice, the replies
// its next downloads give (a reply, or a promise of one; none: success); a successful download
// stores the sample.
export class SampleBackend {
  readonly stored = new Map<string, string>();
  readonly replies = new Map<string, unknown[]>();

  check = (payload: unknown) => {
    const { voiceId, expectedChecksum } = payload as { voiceId: string; expectedChecksum: string | null };
    const checksum = this.stored.get(voiceId);
    if (checksum === undefined) return { exists: false, checksumMatch: false };
    return checksum === expectedChecksum
      ? { exists: true, refWav: refWavOf(voiceId), checksumMatch: true }
      : { exists: true, checksumMatch: false };
  };

  download = async (payload: unknown) => {
    const { voiceId, expectedChecksum } = payload as { voiceId: string; expectedChecksum: string };
    const scripted = this.replies.get(voiceId)?.shift();
    const reply =
      scripted === undefined ? { ok: true, refWav: refWavOf(voiceId) } : ((await scripted) as { ok?: unknown });
    if (reply.ok === true) this.stored.set(voiceId, expectedChecksum);
    return reply;
  };

  script(voiceId: string, ...replies: unknown[]): void {
    this.replies.set(voiceId, replies);
  }
}

// The product API as the REST client sees it: the voice list, the sample links and the feedback.
export class ProductApi {
  voices: VoiceEntry[] = VOICES.filter((voice) => !voice.id.startsWith('fx_'));
  readonly requests: { method: string; path: string; body?: unknown }[] = [];
  failLibrary = false;

  fetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = new URL(String(input));
    const method = init?.method ?? 'GET';
    const body = typeof init?.body === 'string' ? (JSON.parse(init.body) as unknown) : undefined;
    this.requests.push({ method, path: url.pathname, ...(body === undefined ? {} : { body }) });
    const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status });
    if (url.pathname === '/api/v1/realtime/voices') {
      return this.failLibrary
        ? json({ error: 'Library unavailable.' }, 503)
        : json({ status: 'ok', data: this.voices });
    }
    if (url.pathname === '/api/v1/realtime/effects') return json({ status: 'ok', data: { presets: {}, blocks: 1 } });
    const link = /^\/api\/v1\/realtime\/voices\/([^/]+)\/download$/.exec(url.pathname);
    if (link) return json({ status: 'ok', data: `https://cdn.quavora.test/samples/${link[1]}` });
    if (url.pathname === '/api/v1/realtime/feedback') return json({ status: 'ok' });
    return json({ error: 'not found' }, 404);
  };

  count(path: string): number {
    return this.requests.filter((request) => request.path === path).length;
  }
}

export function recordingAnalytics() {
  const events: { name: string; params: Record<string, unknown> }[] = [];
  const traces: Record<string, unknown>[] = [];
  let firstVoiceChanges = 0;
  const analytics: Pick<Analytics, 'trackEvent' | 'recordPerformance' | 'markFirstVoiceChange'> = {
    trackEvent: (name, params = {}) => void events.push({ name, params }),
    recordPerformance: (sample) => void traces.push(sample as Record<string, unknown>),
    markFirstVoiceChange: () => void (firstVoiceChanges += 1),
  };
  return {
    analytics,
    events,
    traces,
    firstVoiceChanges: () => firstVoiceChanges,
    named: (name: string) => events.filter((event) => event.name === name).map((event) => event.params),
  };
}

export interface RunMount extends Mount {
  library?: VoiceEntry[];
  stored?: Record<string, string>;
  run?: Partial<RunControlOptions>;
}

// The effect-only voice is selected unless the store says otherwise: its preparation asks the
// backend nothing.
export async function mountRunControl({
  library = VOICES,
  stored = {},
  run = {},
  methods = {},
  store = {},
  ...rest
}: RunMount = {}) {
  const backend = new SampleBackend();
  for (const [voiceId, checksum] of Object.entries(stored)) backend.stored.set(voiceId, checksum);
  const ctx = await mountController({
    ...rest,
    store: { [SELECTED_VOICE_KEY]: 'fx_robot', ...store },
    methods: {
      // Not ready: no prewarm or automatic start unless a test asks for them.
      voiceTransformGetRuntimeInfo: { ready: false, platformKey: 'linux-x86_64-cpu' },
      checkVoiceModel: backend.check,
      downloadVoiceModel: backend.download,
      cancelVoiceModelDownload: { ok: true },
      voiceTransformPrewarm: { ok: true, started: true },
      ...methods,
    },
  });
  const product = new ProductApi();
  configureApi({ apiBase: API, idToken: async () => 'id-token', fetch: product.fetch, reporter: ctx.reporter });
  const account = createAccountStore(ctx.api);
  account.getState().setVoiceLibrary(library);
  const recorded = recordingAnalytics();
  const sounds: { url: string; volume: number }[] = [];
  const control = createRunControl({
    bridge: ctx.api,
    controller: ctx.controller,
    account,
    analytics: recorded.analytics,
    reporter: ctx.reporter,
    user: () => ({ uid: 'user-1', email: 'someone@example.com' }),
    playSound: (url, volume) => void sounds.push({ url, volume }),
    page: { autoStartChecked: false },
    ...run,
  });
  await settle();
  return {
    ...ctx,
    backend,
    product,
    account,
    control,
    sounds,
    ...recorded,
    run: () => control.getState(),
    logLines: () => ctx.state().logs.map((entry) => `${entry.level} ${entry.message}`),
    tearDown: async () => {
      control.dispose();
      await ctx.tearDown();
    },
  };
}

let mountedNow: (() => Promise<void>) | undefined;

// Mounts for one test; `tearDownMounted` (after each test) takes the last one down.
export async function mounted(options?: RunMount) {
  const ctx = await mountRunControl(options);
  mountedNow = ctx.tearDown;
  return ctx;
}

export async function tearDownMounted(): Promise<void> {
  await mountedNow?.();
  mountedNow = undefined;
}
