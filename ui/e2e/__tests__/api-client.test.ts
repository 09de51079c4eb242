// @vitest-environment node
/// <reference types="vite/client" />
/// <reference path="../../src/env.d.ts" />
// The pages' REST client against the product-service stand-ins: what goes over the wire for
// every call, and how failures come back and are reported.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { classifyError, type FailureReporter } from '../../src/lib/reporting/failure-reporter';
import * as community from '../../src/services/api/community';
import * as customVoices from '../../src/services/api/custom-voices';
import { configureApi, NO_USER, NOT_CONFIGURED, requestJson } from '../../src/services/api/http';
import { CLEAN_MIC_ID } from '../../src/services/api/library';
import { markReachable, REACHABILITY_LIMITS, useReachability } from '../../src/services/api/reachability';
import * as sounds from '../../src/services/api/sounds';
import { registerUser, sendSessionFeedback } from '../../src/services/api/user';
import { fetchVoiceLibrary, fetchVoiceSampleLink, SAMPLE_UNAVAILABLE } from '../../src/services/api/voices';
import { startProductServices, type ProductServices } from '../product-services';

let services: ProductServices;
let origin = '';
let seed: ProductServices['seed'];
beforeAll(async () => {
  services = await startProductServices();
  ({ origin, seed } = services);
});
afterAll(() => services.stop());

interface Logged {
  method: string;
  path: string;
  query: string;
  authorization: string | null;
  locale: string | null;
  contentType: string | null;
  body: string | null;
}

const requests = () => services.control('requests', { method: 'GET' }) as Promise<Logged[]>;
const fault = (spec: Record<string, unknown>) => services.control('faults', { body: spec });

let reports: [string, string, Record<string, unknown>, number | undefined][] = [];
const reporter: FailureReporter = {
  report: (source, code, diagnostics = {}, rateLimitMs) => void reports.push([source, code, diagnostics, rateLimitMs]),
  classify: classifyError,
};

beforeEach(async () => {
  await services.control('reset');
  reports = [];
  vi.stubGlobal('document', { documentElement: { lang: 'de' } });
  configureApi({ apiBase: origin, idToken: async () => seed.idToken, reporter });
});
afterEach(() => vi.unstubAllGlobals());

const wav = (bytes = 64) => new Blob([new Uint8Array(bytes).fill(7)], { type: 'audio/wav' });
async function sha256(blob: Blob): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', await blob.arrayBuffer());
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

describe('wire form', () => {
  it('sends the bare token, the page language and JSON', async () => {
    await registerUser();
    const [sent] = await requests();
    expect(sent).toMatchObject({
      method: 'POST',
      path: '/api/v1/user',
      authorization: seed.idToken,
      locale: 'de',
      contentType: 'application/json',
    });
    expect(JSON.parse(sent!.body!)).toEqual({ platform: 'realtime-mac', appVersion: 'realtime-2.12.2', isNew: true });
  });

  it('every call reaches its route with its method, path, query and body', async () => {
    // Voices and custom voices.
    const library = await fetchVoiceLibrary();
    expect(library[0]?.id).toBe(CLEAN_MIC_ID);
    expect(library.find((v) => v.id === 'monster')?.effect?.id).toBe('monster_stack');
    expect(await fetchVoiceSampleLink('aria')).toBe(`${origin}/samples/aria`);
    const sample = wav();
    const voiceId = await customVoices.createCustomVoice({
      name: 'Mine',
      sample,
      sampleChecksum: await sha256(sample),
      durationMs: 4000,
      image: new Blob([new Uint8Array([1, 2, 3])], { type: 'image/webp' }),
    });
    expect(voiceId).toMatch(/^custom-/);
    const updated = await customVoices.updateCustomVoice(
      voiceId,
      'Renamed',
      new Blob([new Uint8Array([9])], { type: 'image/webp' }),
    );
    expect(updated).toMatchObject({ id: voiceId, name: 'Renamed', isCustom: true });
    await customVoices.publishCustomVoice(voiceId);
    await customVoices.unpublishCustomVoice(voiceId);
    await customVoices.requestVoiceRemoval(voiceId, '  please  ');
    await customVoices.requestVoiceRemoval(voiceId, '   ');
    await customVoices.deleteCustomVoice(voiceId);

    // Community voices.
    const page = await community.fetchCommunityVoices('best', 'o');
    expect(page.data.map((v) => v.id)).toEqual(['community-oak', 'community-echo']);
    expect(page.nextCursor).toBeNull();
    await community.voteCommunityVoice('community-oak', 1);
    await community.saveCommunityVoice('community-oak', true);
    await community.saveCommunityVoice('community-oak', false);
    await community.reportCommunityVoice('community-oak', 'quality', 'sounds off');
    await community.fetchCommunityVoices('newest', undefined, '24');

    // Sounds.
    const catalog = (await sounds.fetchSoundCatalog()) as { sounds: { id: string }[] };
    expect(catalog.sounds.length).toBeGreaterThan(0);
    expect(Object.keys(await sounds.fetchSoundFiles(['airhorn', 'unknown']))).toEqual(['airhorn']);
    await sounds.saveBoard({ id: 'b1', name: 'Board', position: 0, source: null, pads: Array(15).fill(null) });
    await sounds.fetchBoards();
    await sounds.publishBoard('b1');
    await sounds.unpublishBoard('b1');
    await sounds.deleteBoard('b1');
    await sounds.saveSoundboardSettings({ micVolume: 0.5 });
    const upload = await sounds.createOwnSound('Clip', 'WAV', 64);
    await fetch(services.storageAddress(upload.uploadUrl), {
      method: 'PUT',
      body: wav(),
      headers: { 'Content-Type': upload.contentType },
    });
    expect(await sounds.finishOwnSound(upload.id, 1.5)).toMatchObject({
      id: upload.id,
      visibility: 'private',
      addCount: 0,
      duration: 1.5,
    });
    expect((await sounds.fetchOwnSounds()).map((s) => s.id)).toEqual([upload.id]);
    await sounds.renameOwnSound(upload.id, 'Clip 2');
    const replacement = await sounds.replaceOwnSoundFile(upload.id, 'mp3', 32);
    await fetch(services.storageAddress(replacement.uploadUrl), { method: 'PUT', body: wav(32) });
    expect(await sounds.finishOwnSoundFile(upload.id, replacement.key)).toMatchObject({ bytes: 32 });
    await sounds.setOwnSoundPicture(upload.id, 'data:image/webp;base64,AA==');
    await sounds.removeOwnSoundPicture(upload.id);
    await sounds.publishOwnSound(upload.id);
    await sounds.unpublishOwnSound(upload.id);
    await sounds.deleteOwnSound(upload.id);
    await sounds.deleteOwnSound(upload.id); // already gone: still a success
    await sounds.fetchCommunitySounds('top', undefined, 'air');
    await sounds.fetchTrendingSounds();
    expect(await sounds.lookupCommunitySounds([])).toEqual([]);
    await sounds.lookupCommunitySounds(['x']);
    await sounds.fetchCommunityBoards('new', 'c1');
    await expect(sounds.fetchCommunityBoard('b 1')).rejects.toThrow('board_not_found');
    await sounds.reportSound('airhorn', 'other', 'Air Horn');
    await sounds.reportCommunityBoard('b1', 'hate', ' ');
    await sendSessionFeedback({ rating: 5 });

    const wire = (await requests())
      .filter((r) => !r.path.startsWith('/quavora/'))
      .map((r) => `${r.method} ${r.path}${r.query}${r.body === null ? '' : ` ${r.body}`}`);
    expect(wire).toEqual([
      'GET /api/v1/realtime/voices?version=v2&distribution=standalone&effects=1&appVersion=2.12.2',
      'GET /api/v1/realtime/effects?appVersion=2.12.2',
      'GET /api/v1/realtime/voices/aria/download?version=v2&distribution=standalone',
      'POST /api/v1/realtime/custom-voices/uploads',
      expect.stringMatching(/^PUT \/api\/v1\/realtime\/custom-voices\/uploads\/[0-9a-f-]+\/sample$/),
      expect.stringMatching(/^PUT \/api\/v1\/realtime\/custom-voices\/uploads\/[0-9a-f-]+\/image$/),
      expect.stringMatching(
        /^POST \/api\/v1\/realtime\/custom-voices \{"uploadId":"[0-9a-f-]+","name":"Mine","sampleChecksum":"[0-9a-f]{64}","durationMs":4000,"hasImage":true\}$/,
      ),
      `PATCH /api/v1/realtime/custom-voices/${voiceId} {"name":"Renamed","imageBase64":"CQ=="}`,
      `POST /api/v1/realtime/custom-voices/${voiceId}/publish {"consent":true}`,
      `POST /api/v1/realtime/custom-voices/${voiceId}/unpublish`,
      `POST /api/v1/realtime/custom-voices/${voiceId}/removal-request {"note":"please"}`,
      `POST /api/v1/realtime/custom-voices/${voiceId}/removal-request`,
      `DELETE /api/v1/realtime/custom-voices/${voiceId}`,
      'GET /api/v1/realtime/community/voices?sort=best&distribution=standalone&q=o',
      'PUT /api/v1/realtime/community/voices/community-oak/vote {"value":1}',
      'PUT /api/v1/realtime/community/voices/community-oak/save',
      'DELETE /api/v1/realtime/community/voices/community-oak/save',
      'POST /api/v1/realtime/community/voices/community-oak/report {"reason":"quality","note":"sounds off"}',
      'GET /api/v1/realtime/community/voices?sort=newest&distribution=standalone&cursor=24',
      'GET /api/v1/realtime/sounds',
      'POST /api/v1/realtime/sounds/files {"ids":["airhorn","unknown"]}',
      'PUT /api/v1/realtime/sounds/boards/b1 {"name":"Board","position":0,"source":null,"pads":[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]}',
      'GET /api/v1/realtime/sounds/boards',
      'POST /api/v1/realtime/sounds/boards/b1/publish {"consent":true}',
      'POST /api/v1/realtime/sounds/boards/b1/unpublish',
      'DELETE /api/v1/realtime/sounds/boards/b1',
      'PUT /api/v1/realtime/sounds/settings {"micVolume":0.5}',
      'POST /api/v1/realtime/sounds/mine {"name":"Clip","ext":"wav","bytes":64}',
      `POST /api/v1/realtime/sounds/mine/${upload.id}/finish {"duration":1.5}`,
      'GET /api/v1/realtime/sounds/mine',
      `PATCH /api/v1/realtime/sounds/mine/${upload.id} {"name":"Clip 2"}`,
      `POST /api/v1/realtime/sounds/mine/${upload.id}/file {"ext":"mp3","bytes":32}`,
      `POST /api/v1/realtime/sounds/mine/${upload.id}/file/finish {"key":"${replacement.key}"}`,
      `PUT /api/v1/realtime/sounds/mine/${upload.id}/picture {"image":"data:image/webp;base64,AA=="}`,
      `DELETE /api/v1/realtime/sounds/mine/${upload.id}/picture`,
      `POST /api/v1/realtime/sounds/mine/${upload.id}/publish {"consent":true}`,
      `POST /api/v1/realtime/sounds/mine/${upload.id}/unpublish`,
      `DELETE /api/v1/realtime/sounds/mine/${upload.id}`,
      `DELETE /api/v1/realtime/sounds/mine/${upload.id}`,
      'GET /api/v1/realtime/sounds/community?sort=top&q=air',
      'GET /api/v1/realtime/sounds/trending',
      'POST /api/v1/realtime/sounds/community/lookup {"ids":["x"]}',
      'GET /api/v1/realtime/sounds/community/boards?sort=new&cursor=c1',
      'GET /api/v1/realtime/sounds/community/boards/b%201',
      'POST /api/v1/realtime/sounds/airhorn/report {"reason":"other","name":"Air Horn"}',
      'POST /api/v1/realtime/sounds/community/boards/b1/report {"reason":"hate"}',
      'POST /api/v1/realtime/feedback {"rating":5}',
    ]);
    // Uploads carry the token and the blob's type, without the language.
    const uploads = (await requests()).filter((r) => r.path.endsWith('/sample') || r.path.endsWith('/image'));
    expect(uploads.map((r) => [r.authorization === seed.idToken, r.contentType, r.locale])).toEqual([
      [true, 'audio/wav', null],
      [true, 'image/webp', null],
    ]);
  });

  it('the community change stream opens with only the token, and ends for good on 404', async () => {
    const stream = await community.openCommunityEvents();
    const reader = stream!.body!.getReader();
    const { value } = await reader.read();
    expect(new TextDecoder().decode(value)).toBe('data: {"type":"ready"}\n\n');
    await reader.cancel();
    const [sent] = await requests();
    expect(sent).toMatchObject({
      method: 'GET',
      path: '/api/v1/realtime/community/events',
      locale: null,
      contentType: null,
    });

    await fault({ path: '/api/v1/realtime/community/events', kind: 'status', status: 404 });
    expect(await community.openCommunityEvents()).toBeNull();
  });
});

describe('failures', () => {
  it.each([
    [
      '401 with a reason',
      { kind: 'status', status: 401, body: { reason: 'token_expired', error: 'ignored' } },
      'token_expired',
      'catalog_unauthorized',
      401,
    ],
    ['429 with an error', { kind: 'status', status: 429, retryAfter: 2 }, 'injected_429', 'catalog_rate_limited', 429],
    [
      '500 without JSON',
      { kind: 'status', status: 503, body: 'down' },
      'Server request failed: 503 Service Unavailable',
      'catalog_server_failed',
      503,
    ],
    ['2xx that is not JSON', { kind: 'non-json' }, /JSON/, 'catalog_invalid_response', 200],
    ['a dropped connection', { kind: 'drop' }, 'fetch failed', 'catalog_network_failed', undefined],
  ])('%s: reported and failed with the right text', async (_case, spec, text, code, status) => {
    await fault({ path: '/api/v1/realtime/voices', ...spec });
    await expect(fetchVoiceLibrary()).rejects.toThrow(text);
    const report = reports.find(([, c]) => c === code);
    expect(report).toEqual(['api-request', code, status === undefined ? {} : { http_status: status }, 60_000]);
  });

  it('reports by area and keeps the server text for other statuses', async () => {
    await expect(customVoices.deleteCustomVoice('nobody')).rejects.toThrow('voice_not_found');
    await fault({ path: '/api/v1/user', kind: 'status', status: 500 });
    await fault({ path: '/api/v1/realtime/community/voices', kind: 'status', status: 401 });
    await expect(registerUser()).rejects.toThrow('injected_500');
    await expect(community.fetchCommunityVoices('best')).rejects.toThrow('injected_401');
    expect(reports.map(([, code]) => code)).toEqual(['account_server_failed', 'community_unauthorized']);
  });

  it('a missing sample link, and a 404 in any form, is "not available"', async () => {
    await fault({ path: '/api/v1/realtime/voices/aria/download', kind: 'status', status: 404, body: '', times: 1 });
    await expect(fetchVoiceSampleLink('aria')).rejects.toThrow(SAMPLE_UNAVAILABLE);
    await fault({
      path: '/api/v1/realtime/voices/aria/download',
      kind: 'status',
      status: 200,
      body: { status: 'ok', data: '' },
      times: 1,
    });
    await expect(fetchVoiceSampleLink('aria')).rejects.toThrow(SAMPLE_UNAVAILABLE);
    await fault({
      path: '/api/v1/realtime/voices/aria/download',
      kind: 'status',
      status: 200,
      body: { status: 'no', reason: 'paused' },
      times: 1,
    });
    await expect(fetchVoiceSampleLink('aria')).rejects.toThrow('paused');
    await fault({
      path: '/api/v1/realtime/voices/aria/download',
      kind: 'status',
      status: 200,
      body: { status: 'ok', data: { downloadUrl: 'https://x/y' } },
      times: 1,
    });
    expect(await fetchVoiceSampleLink('aria')).toBe('https://x/y');
  });

  it('a failed effect-preset request falls back to the built-in effects', async () => {
    await fault({ path: '/api/v1/realtime/effects', kind: 'status', status: 500 });
    const library = await fetchVoiceLibrary();
    expect(library.filter((v) => v.id.startsWith('fx_'))).toHaveLength(31);
  });

  it('sends nothing without a signed-in user or an API base', async () => {
    configureApi({ idToken: async () => null });
    await expect(requestJson('/api/v1/user')).rejects.toThrow(NO_USER);
    configureApi({ apiBase: '' });
    await expect(requestJson('/api/v1/user')).rejects.toThrow(NOT_CONFIGURED);
    expect(await requests()).toEqual([]);
  });

  it('a token the identity service did not issue is refused', async () => {
    configureApi({ idToken: async () => 'forged' });
    await expect(registerUser()).rejects.toThrow('unauthorized');
    expect(reports.map(([, code]) => code)).toEqual(['account_unauthorized']);
  });
});

describe('a hostile world', () => {
  afterEach(() => {
    markReachable(true);
    REACHABILITY_LIMITS.slowReplyMs = 10_000;
  });

  it('lists of the wrong shapes are read without what is wrong in them', async () => {
    await services.control('hostile', { body: { shapes: true } });
    const library = await fetchVoiceLibrary();
    const ids = library.map((voice) => voice.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(library.every((voice) => voice.name === undefined || typeof voice.name === 'string')).toBe(true);
    expect(library.find((voice) => voice.id === 'shape-reversed')?.name).toBe('gnp.exe');
    expect(library.find((voice) => voice.id === 'shape-object-name')).not.toHaveProperty('name');
    expect(library.find((voice) => voice.id === 'shape-wrong-members')).toEqual({
      id: 'shape-wrong-members',
      name: 'Wrong members',
      sample_checksum: null,
    });
    // The server's presets were of the wrong shape: the built-in ones stand.
    expect(library.filter((voice) => voice.id.startsWith('fx_'))).toHaveLength(31);

    const page = await community.fetchCommunityVoices('best');
    expect(page.nextCursor).toBeNull();
    expect(page.data.map((voice) => voice.id)).toEqual([...new Set(page.data.map((voice) => voice.id))]);
    const own = await sounds.fetchOwnSounds();
    // A sound whose name does not read is left out; a later one of the same id that reads stands.
    expect(own.map((sound) => [sound.id, sound.name])).toEqual([
      ['shape-sound-object-name', 'Duplicate of the first'],
      ['shape-sound-reversed', '3pm.exe'],
    ]);
  });

  it.each([
    ['a dropped connection', { kind: 'drop' }],
    ['a server failure', { kind: 'status', status: 502 }],
    ['a body that is not JSON', { kind: 'non-json' }],
    ['a reply slower than the limit', { kind: 'slow', delayMs: 600 }],
  ])('%s makes the services unreachable until a reply comes', async (_case, spec) => {
    REACHABILITY_LIMITS.slowReplyMs = 100;
    await fault({ path: '/api/v1/user', times: 1, ...spec });
    const pending = registerUser().catch(() => undefined);
    await vi.waitFor(() => expect(useReachability.getState().reachable).toBe(false));
    await pending;
    await registerUser();
    expect(useReachability.getState().reachable).toBe(true);
  });

  it('a refused session: every call fails as the API words it, and each refusal asks the account to check', async () => {
    const onRefused = vi.fn();
    configureApi({ onRefused });
    await services.control('hostile', { body: { refuseSessions: true } });
    await expect(registerUser()).rejects.toThrow('session_revoked');
    await expect(community.fetchCommunityVoices('best')).rejects.toThrow('session_revoked');
    expect(onRefused).toHaveBeenCalledTimes(2);
    configureApi({ onRefused: () => undefined });
  });
});
