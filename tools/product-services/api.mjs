// The product REST API under /api/v1 as the stand-ins serve it: in-memory state per account,
// replies in the shapes the pages and the backend read.
import { randomUUID } from 'node:crypto';
import { sha256 } from './media.mjs';

export const APP_VERSION_QUERY = '2.12.2';
const REPORT_REASONS = ['sexual', 'violence', 'hate', 'rights', 'quality', 'broken', 'other'];
const PAGE_SIZE = 24;

const ok = (extra = {}) => ({ status: 200, json: { status: 'ok', ...extra } });
const fail = (status, reason) => ({ status, json: { status: 'error', reason } });
const text = (value) => typeof value === 'string' && value.trim() !== '';

// "newest" by creation (or update) time, anything else by how often it was added.
const sorted = (list, sort) =>
  [...list].sort((a, b) =>
    sort === 'newest' ? String(b.createdAt ?? b.updatedAt).localeCompare(String(a.createdAt ?? a.updatedAt)) : (b.addCount ?? 0) - (a.addCount ?? 0));

// One page of a list by the cursor of the page before (an offset), with the next page's cursor.
function page(list, cursor, key) {
  const from = Number.parseInt(cursor ?? '0', 10) || 0;
  const next = from + PAGE_SIZE < list.length ? String(from + PAGE_SIZE) : null;
  return { [key]: list.slice(from, from + PAGE_SIZE), next };
}

export class ProductApi {
  constructor({ catalog, links, notify, now = Date.now, moderationMs = 1500 }) {
    this.links = links; // {cdn(path), storage(key)}: public links of files, presigned object-storage links
    this.notify = notify; // (uid, message): community change stream
    this.now = now;
    this.moderationMs = moderationMs;
    this.voices = catalog.voices; // [{entry, package}]
    this.sounds = catalog.sounds; // [{entry, bytes}]
    this.customVoices = new Map(catalog.community.map((voice) => [voice.id, voice]));
    this.uploads = new Map(); // uploadId -> {uid, sample, image}
    this.users = new Map(); // uid -> per-account state
    this.ownSounds = new Map(); // id -> own sound
    this.objects = new Map(); // object key -> {bytes, contentType}
    for (const sound of catalog.communitySounds) {
      this.ownSounds.set(sound.id, sound);
      this.objects.set(sound.key, { bytes: sound.file, contentType: 'audio/wav' });
    }
    for (const board of catalog.communityBoards) this.account({ uid: board.ownerUid }).boards.set(board.id, board);
    this.timers = new Set();
  }

  close() {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
  }

  account(user) {
    let state = this.users.get(user.uid);
    if (!state) {
      state = { record: null, saved: new Set(), boards: new Map(), settings: null, feedback: [], reports: [] };
      this.users.set(user.uid, state);
    }
    return state;
  }

  packageOf(id) {
    const voice = this.voices.find((v) => v.entry.id === id);
    if (voice) return { bytes: voice.package, type: 'application/zip' };
    const custom = this.customVoices.get(id);
    return custom ? { bytes: custom.sample, type: 'audio/wav' } : undefined;
  }

  soundFile(name) {
    const sound = this.sounds.find((s) => `${s.entry.id}-${s.entry.rev}.wav` === name);
    if (sound) return sound.bytes;
    return undefined;
  }

  score(voice) {
    let up = 0;
    let down = 0;
    for (const value of voice.votes?.values() ?? []) {
      if (value > 0) up += 1;
      else if (value < 0) down += 1;
    }
    return { up, down };
  }

  customEntry(voice, uid) {
    const { up, down } = this.score(voice);
    const base = {
      id: voice.id,
      name: voice.name,
      category: 'custom',
      image: voice.image,
      realtime_sample_checksum: `sha256:${voice.checksum}`,
      realtime_updatedAt: voice.createdAt,
      median_f0: null,
    };
    if (voice.ownerUid === uid) return { ...base, isCustom: true, community: { ...voice.community, up } };
    return {
      ...base,
      category: 'community',
      isCommunity: true,
      thumb: voice.image,
      up,
      down,
      myVote: voice.votes?.get(uid) ?? 0,
      saved: this.account({ uid }).saved.has(voice.id),
      isOwn: false,
    };
  }

  // More public community voices of other users ("Choir 1" …), for paging.
  addCommunityVoices(count) {
    const sample = [...this.customVoices.values()][0]?.sample ?? Buffer.alloc(0);
    const start = this.customVoices.size;
    for (let i = 1; i <= count; i += 1) {
      const id = `community-choir-${start + i}`;
      this.customVoices.set(id, {
        id,
        ownerUid: 'community-owner',
        name: `Choir ${start + i}`,
        image: `voice_images/${id}.webp`,
        sample,
        checksum: sha256(sample),
        durationMs: 3000,
        createdAt: new Date(this.now() - (start + i) * 60_000).toISOString(),
        community: { visibility: 'public', removalRequested: false, protected: false, reasonCode: null },
        votes: new Map(),
      });
    }
  }

  published(voice) {
    return voice.community.visibility === 'public';
  }

  moderate(voice) {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      if (voice.community.visibility !== 'pending') return;
      voice.community.visibility = 'public';
      this.notify(voice.ownerUid, { type: 'changed', voiceId: voice.id });
    }, this.moderationMs);
    timer.unref?.();
    this.timers.add(timer);
  }

  ownSoundRecord(sound) {
    return {
      id: sound.id,
      name: sound.name,
      image: sound.image,
      duration: sound.duration,
      bytes: sound.bytes,
      createdAt: sound.createdAt,
      visibility: sound.visibility,
      reasonCode: sound.reasonCode,
      addCount: sound.addCount,
    };
  }

  // A presigned upload link of the stand-in object storage.
  uploadLink(key, contentType) {
    this.objects.set(key, { bytes: null, contentType });
    return this.links.storage(key);
  }

  // A published board as the community sees it: its public id, and what its sounds are.
  communityBoard(board) {
    const sounds = {};
    for (const pad of board.pads) {
      if (!pad?.sound || sounds[pad.sound]) continue;
      const library = this.sounds.find((s) => s.entry.id === pad.sound);
      const own = this.ownSounds.get(pad.sound);
      if (library) sounds[pad.sound] = { ...library.entry, library: true };
      else if (own) sounds[pad.sound] = this.ownSoundRecord(own);
    }
    return { id: board.publicId, name: board.name, pads: board.pads, sounds, addCount: board.addCount ?? 0, updatedAt: board.updatedAt };
  }

  publicBoards() {
    return [...this.users.values()].flatMap((u) => [...u.boards.values()]).filter((b) => b.visibility === 'public');
  }

  mine(user, id) {
    const sound = this.ownSounds.get(id);
    return sound && sound.ownerUid === user.uid ? sound : undefined;
  }

  // [method, path pattern, handler({params, query, body, user})]; every route needs a signed-in
  // user.
  routes() {
    const voiceOf = (user, id) => {
      const voice = this.customVoices.get(id);
      return voice && voice.ownerUid === user.uid ? voice : undefined;
    };
    const boardsOf = (user) => this.account(user).boards;
    const soundExt = /^(mp3|m4a|aac|ogg|flac|wav)$/;

    return [
      ['POST', '/api/v1/user', ({ user, body }) => {
        const state = this.account(user);
        state.record ??= {
          uid: user.uid,
          email: user.email,
          displayName: user.email ? user.email.split('@')[0] : null,
          createdAt: new Date(user.createdAt).toISOString(),
          platform: body?.platform ?? null,
          appVersion: body?.appVersion ?? null,
          plan: 'free',
        };
        return ok({ user: state.record });
      }],

      ['GET', '/api/v1/realtime/voices', ({ user }) => {
        const own = [...this.customVoices.values()].filter((v) => v.ownerUid === user.uid);
        const saved = [...this.account(user).saved].map((id) => this.customVoices.get(id)).filter((v) => v && this.published(v));
        return ok({ data: [...this.voices.map((v) => v.entry), ...[...own, ...saved].map((v) => this.customEntry(v, user.uid))] });
      }],
      ['GET', '/api/v1/realtime/voices/:id/download', ({ params, query }) => {
        if (query.get('version') !== 'v2' || query.get('distribution') !== 'standalone') return fail(400, 'unsupported_version');
        if (!this.packageOf(params.id)) return fail(404, 'voice_not_found');
        return ok({ data: this.links.cdn(`/samples/${encodeURIComponent(params.id)}`) });
      }],
      ['GET', '/api/v1/realtime/effects', () => ok({ data: { presets: {}, blocks: 1 } })],

      ['POST', '/api/v1/realtime/custom-voices/uploads', ({ user }) => {
        const uploadId = randomUUID();
        this.uploads.set(uploadId, { uid: user.uid, sample: null, image: null });
        return ok({ uploadId });
      }],
      ['PUT', '/api/v1/realtime/custom-voices/uploads/:uploadId/:part', ({ user, params, raw }) => {
        const upload = this.uploads.get(params.uploadId);
        if (!upload || upload.uid !== user.uid || !['sample', 'image'].includes(params.part)) return fail(404, 'upload_not_found');
        upload[params.part] = raw;
        return ok();
      }],
      ['POST', '/api/v1/realtime/custom-voices', ({ user, body }) => {
        const upload = this.uploads.get(body?.uploadId);
        if (!upload || upload.uid !== user.uid || !upload.sample) return fail(400, 'upload_missing');
        if (!text(body.name)) return fail(400, 'name_required');
        const checksum = sha256(upload.sample);
        if (String(body.sampleChecksum ?? '').toLowerCase().replace(/^sha-?256:/, '') !== checksum) return fail(400, 'sample_checksum_mismatch');
        if (body.hasImage && !upload.image) return fail(400, 'image_missing');
        this.uploads.delete(body.uploadId);
        const id = `custom-${randomUUID()}`;
        this.customVoices.set(id, {
          id,
          ownerUid: user.uid,
          name: body.name.trim().slice(0, 80),
          image: upload.image ? `voice_images/${id}.webp` : null,
          sample: upload.sample,
          checksum,
          durationMs: Number(body.durationMs) || null,
          createdAt: new Date(this.now()).toISOString(),
          community: { visibility: 'private', removalRequested: false, protected: false, reasonCode: null },
          votes: new Map(),
        });
        return ok({ data: { id } });
      }],
      ['PATCH', '/api/v1/realtime/custom-voices/:id', ({ user, params, body }) => {
        const voice = voiceOf(user, params.id);
        if (!voice) return fail(404, 'voice_not_found');
        if (text(body?.name)) voice.name = body.name.trim().slice(0, 80);
        if (typeof body?.imageBase64 === 'string' && body.imageBase64 !== '') voice.image = `voice_images/${voice.id}-${this.now()}.webp`;
        return ok({ data: this.customEntry(voice, user.uid) });
      }],
      ['DELETE', '/api/v1/realtime/custom-voices/:id', ({ user, params }) => {
        const voice = voiceOf(user, params.id);
        if (!voice) return fail(404, 'voice_not_found');
        if (voice.community.protected) return fail(409, 'voice_protected');
        this.customVoices.delete(voice.id);
        return ok();
      }],
      ['POST', '/api/v1/realtime/custom-voices/:id/publish', ({ user, params, body }) => {
        const voice = voiceOf(user, params.id);
        if (!voice) return fail(404, 'voice_not_found');
        if (body?.consent !== true) return fail(400, 'consent_required');
        if (!voice.image) return fail(400, 'image_required');
        voice.community.visibility = 'pending';
        voice.community.reasonCode = null;
        this.moderate(voice);
        this.notify(user.uid, { type: 'changed', voiceId: voice.id });
        return ok({ data: this.customEntry(voice, user.uid) });
      }],
      ['POST', '/api/v1/realtime/custom-voices/:id/unpublish', ({ user, params }) => {
        const voice = voiceOf(user, params.id);
        if (!voice) return fail(404, 'voice_not_found');
        if (voice.community.protected) return fail(409, 'voice_protected');
        voice.community.visibility = 'private';
        this.notify(user.uid, { type: 'changed', voiceId: voice.id });
        return ok();
      }],
      ['POST', '/api/v1/realtime/custom-voices/:id/removal-request', ({ user, params, body }) => {
        const voice = voiceOf(user, params.id);
        if (!voice) return fail(404, 'voice_not_found');
        voice.community.removalRequested = true;
        voice.community.removalNote = typeof body?.note === 'string' ? body.note.slice(0, 500) : null;
        return ok();
      }],

      ['GET', '/api/v1/realtime/community/voices', ({ user, query }) => {
        const sort = query.get('sort') ?? 'best';
        const q = (query.get('q') ?? '').trim().toLowerCase();
        let list = [...this.customVoices.values()].filter((v) => this.published(v) && (!q || v.name.toLowerCase().includes(q)));
        const rank = {
          best: (v) => { const s = this.score(v); return s.up - s.down; },
          most_rated: (v) => { const s = this.score(v); return s.up + s.down; },
          newest: (v) => Date.parse(v.createdAt),
        }[sort];
        if (!rank) return fail(400, 'invalid_sort');
        list = list.sort((a, b) => rank(b) - rank(a) || a.id.localeCompare(b.id));
        const start = Number.parseInt(query.get('cursor') ?? '0', 10) || 0;
        const page = list.slice(start, start + PAGE_SIZE).map((v) => ({ ...this.customEntry(v, user.uid), isOwn: v.ownerUid === user.uid }));
        return ok({ data: page, nextCursor: start + PAGE_SIZE < list.length ? String(start + PAGE_SIZE) : null });
      }],
      ['PUT', '/api/v1/realtime/community/voices/:id/vote', ({ user, params, body }) => {
        const voice = this.customVoices.get(params.id);
        if (!voice || !this.published(voice)) return fail(404, 'voice_not_found');
        if (voice.ownerUid === user.uid) return fail(400, 'own_voice');
        if (![1, -1, 0].includes(body?.value)) return fail(400, 'invalid_vote');
        if (body.value === 0) voice.votes.delete(user.uid);
        else voice.votes.set(user.uid, body.value);
        const { up, down } = this.score(voice);
        return ok({ data: { up, down, myVote: body.value } });
      }],
      ['PUT', '/api/v1/realtime/community/voices/:id/save', ({ user, params }) => {
        const voice = this.customVoices.get(params.id);
        if (!voice || !this.published(voice)) return fail(404, 'voice_not_found');
        if (voice.ownerUid === user.uid) return fail(400, 'own_voice');
        this.account(user).saved.add(voice.id);
        return ok();
      }],
      ['DELETE', '/api/v1/realtime/community/voices/:id/save', ({ user, params }) => {
        this.account(user).saved.delete(params.id);
        return ok();
      }],
      ['POST', '/api/v1/realtime/community/voices/:id/report', ({ user, params, body }) => {
        if (!this.customVoices.has(params.id)) return fail(404, 'voice_not_found');
        if (!REPORT_REASONS.includes(body?.reason)) return fail(400, 'invalid_reason');
        this.account(user).reports.push({ voiceId: params.id, reason: body.reason, note: body.note ?? null });
        return ok();
      }],

      ['GET', '/api/v1/realtime/sounds', () => ok({
        data: {
          sounds: this.sounds.map((s) => s.entry),
          boards: [{ id: 'starter', name: null, sounds: this.sounds.slice(0, 6).map((s) => s.entry.id) }],
        },
      })],
      ['POST', '/api/v1/realtime/sounds/files', ({ body }) => {
        const ids = Array.isArray(body?.ids) ? body.ids.slice(0, 100) : [];
        const files = {};
        for (const id of ids) {
          const sound = this.sounds.find((s) => s.entry.id === id);
          if (sound) files[id] = this.links.cdn(`/live/sounds/${sound.entry.id}-${sound.entry.rev}.wav`);
          const own = this.ownSounds.get(id);
          if (own?.key) files[id] = this.links.cdn(`/objects/${own.key}`);
        }
        return ok({ data: { files } });
      }],
      ['GET', '/api/v1/realtime/sounds/boards', ({ user }) => ok({
        data: {
          boards: [...boardsOf(user).values()].sort((a, b) => (a.position ?? 0) - (b.position ?? 0)),
          settings: { showMature: null, ...this.account(user).settings },
        },
      })],
      ['PUT', '/api/v1/realtime/sounds/boards/:id', ({ user, params, body }) => {
        if (!Array.isArray(body?.pads) || body.pads.length !== 15) return fail(400, 'invalid_board');
        const old = boardsOf(user).get(params.id);
        const board = { ...body, id: params.id, updatedAt: new Date(this.now()).toISOString(), visibility: old?.visibility ?? 'private' };
        boardsOf(user).set(params.id, board);
        return ok({ data: board });
      }],
      ['DELETE', '/api/v1/realtime/sounds/boards/:id', ({ user, params }) => {
        boardsOf(user).delete(params.id);
        return ok();
      }],
      ['POST', '/api/v1/realtime/sounds/boards/:id/:action', ({ user, params, body }) => {
        const board = boardsOf(user).get(params.id);
        if (!board || !['publish', 'unpublish'].includes(params.action)) return fail(404, 'board_not_found');
        if (params.action === 'publish' && body?.consent !== true) return fail(400, 'consent_required');
        board.visibility = params.action === 'publish' ? 'public' : 'private';
        board.publicId ??= params.action === 'publish' ? randomUUID() : undefined;
        return ok(params.action === 'publish' ? { data: board } : {});
      }],
      ['PUT', '/api/v1/realtime/sounds/settings', ({ user, body }) => {
        this.account(user).settings = body;
        return ok();
      }],
      ['POST', '/api/v1/realtime/sounds/mine', ({ user, body }) => {
        if (!text(body?.name) || !soundExt.test(body?.ext ?? '') || !Number.isSafeInteger(body?.bytes) || body.bytes <= 0) {
          return fail(400, 'invalid_sound');
        }
        if (body.bytes > 20 * 1024 * 1024) return fail(400, 'too_large');
        const id = randomUUID();
        const key = `live-sounds/users/${user.uid}/${id}.${body.ext}`;
        const contentType = body.ext === 'mp3' ? 'audio/mpeg' : `audio/${body.ext}`;
        this.ownSounds.set(id, {
          id, ownerUid: user.uid, name: body.name.trim().slice(0, 40), image: null, duration: null, bytes: body.bytes,
          createdAt: new Date(this.now()).toISOString(), visibility: 'private', reasonCode: null, addCount: 0, key: null, pendingKey: key,
        });
        return ok({ data: { id, uploadUrl: this.uploadLink(key, contentType), contentType } });
      }],
      ['POST', '/api/v1/realtime/sounds/mine/:id/finish', ({ user, params, body }) => {
        const sound = this.mine(user, params.id);
        if (!sound?.pendingKey || !this.objects.get(sound.pendingKey)?.bytes) return fail(400, 'upload_missing');
        sound.key = sound.pendingKey;
        sound.pendingKey = null;
        if (Number.isFinite(body?.duration)) sound.duration = body.duration;
        return ok({ data: this.ownSoundRecord(sound) });
      }],
      ['GET', '/api/v1/realtime/sounds/mine', ({ user }) => ok({
        data: [...this.ownSounds.values()].filter((s) => s.ownerUid === user.uid && s.key).map((s) => this.ownSoundRecord(s)),
      })],
      ['PATCH', '/api/v1/realtime/sounds/mine/:id', ({ user, params, body }) => {
        const sound = this.mine(user, params.id);
        if (!sound) return fail(404, 'sound_not_found');
        if (text(body?.name)) sound.name = body.name.trim().slice(0, 40);
        return ok({ data: this.ownSoundRecord(sound) });
      }],
      ['DELETE', '/api/v1/realtime/sounds/mine/:id', ({ user, params }) => {
        if (!this.mine(user, params.id)) return fail(404, 'sound_not_found');
        this.ownSounds.delete(params.id);
        return ok();
      }],
      ['POST', '/api/v1/realtime/sounds/mine/:id/file', ({ user, params, body }) => {
        const sound = this.mine(user, params.id);
        if (!sound) return fail(404, 'sound_not_found');
        if (!soundExt.test(body?.ext ?? '') || !Number.isSafeInteger(body?.bytes) || body.bytes <= 0) return fail(400, 'invalid_sound');
        const key = `live-sounds/users/${user.uid}/${sound.id}-${this.now()}.${body.ext}`;
        sound.pendingKey = key;
        sound.pendingBytes = body.bytes;
        const contentType = body.ext === 'mp3' ? 'audio/mpeg' : `audio/${body.ext}`;
        return ok({ data: { key, uploadUrl: this.uploadLink(key, contentType), contentType } });
      }],
      ['POST', '/api/v1/realtime/sounds/mine/:id/file/finish', ({ user, params, body }) => {
        const sound = this.mine(user, params.id);
        if (!sound) return fail(404, 'sound_not_found');
        if (body?.key !== sound.pendingKey || !this.objects.get(body.key)?.bytes) return fail(400, 'upload_missing');
        sound.key = body.key;
        sound.bytes = sound.pendingBytes;
        sound.pendingKey = null;
        if (Number.isFinite(body.duration)) sound.duration = body.duration;
        return ok({ data: this.ownSoundRecord(sound) });
      }],
      ['PUT', '/api/v1/realtime/sounds/mine/:id/picture', ({ user, params, body }) => {
        const sound = this.mine(user, params.id);
        if (!sound) return fail(404, 'sound_not_found');
        if (!text(body?.image)) return fail(400, 'image_required');
        sound.image = this.links.cdn(`/voice_images/sound-${sound.id}.webp`);
        return ok({ data: this.ownSoundRecord(sound) });
      }],
      ['DELETE', '/api/v1/realtime/sounds/mine/:id/picture', ({ user, params }) => {
        const sound = this.mine(user, params.id);
        if (!sound) return fail(404, 'sound_not_found');
        sound.image = null;
        return ok({ data: this.ownSoundRecord(sound) });
      }],
      ['POST', '/api/v1/realtime/sounds/mine/:id/:action', ({ user, params, body }) => {
        const sound = this.mine(user, params.id);
        if (!sound || !['publish', 'unpublish'].includes(params.action)) return fail(404, 'sound_not_found');
        if (params.action === 'publish' && body?.consent !== true) return fail(400, 'consent_required');
        sound.visibility = params.action === 'publish' ? 'review' : 'private';
        return ok(params.action === 'publish' ? { data: this.ownSoundRecord(sound) } : {});
      }],
      ['GET', '/api/v1/realtime/sounds/community', ({ query }) => {
        const q = (query.get('q') ?? '').trim().toLowerCase();
        const list = [...this.ownSounds.values()].filter((s) => s.visibility === 'public' && (!q || s.name.toLowerCase().includes(q)));
        return ok({ data: page(sorted(list, query.get('sort')).map((s) => this.ownSoundRecord(s)), query.get('cursor'), 'sounds') });
      }],
      ['GET', '/api/v1/realtime/sounds/trending', () => ok({
        data: {
          sounds: [
            ...this.sounds.slice(0, 5).map((s) => ({ ...s.entry, library: true })),
            ...[...this.ownSounds.values()].filter((s) => s.visibility === 'public').map((s) => this.ownSoundRecord(s)),
          ],
        },
      })],
      ['POST', '/api/v1/realtime/sounds/community/lookup', ({ body }) => {
        const found = {};
        for (const id of Array.isArray(body?.ids) ? body.ids.slice(0, 100) : []) {
          const sound = this.ownSounds.get(id);
          if (sound && sound.visibility === 'public') found[id] = this.ownSoundRecord(sound);
        }
        return ok({ data: found });
      }],
      ['GET', '/api/v1/realtime/sounds/community/boards', ({ query }) => {
        const boards = sorted(this.publicBoards(), query.get('sort')).map((b) => this.communityBoard(b));
        return ok({ data: page(boards, query.get('cursor'), 'boards') });
      }],
      ['GET', '/api/v1/realtime/sounds/community/boards/:id', ({ params }) => {
        const board = this.publicBoards().find((b) => b.publicId === params.id);
        return board ? ok({ data: this.communityBoard(board) }) : fail(404, 'board_not_found');
      }],
      ['POST', '/api/v1/realtime/sounds/community/boards/:id/report', ({ user, params, body }) => {
        if (!REPORT_REASONS.includes(body?.reason)) return fail(400, 'invalid_reason');
        this.account(user).reports.push({ boardId: params.id, reason: body.reason, note: body.note ?? null });
        return ok();
      }],
      ['POST', '/api/v1/realtime/sounds/:id/report', ({ user, params, body }) => {
        if (!REPORT_REASONS.includes(body?.reason)) return fail(400, 'invalid_reason');
        this.account(user).reports.push({ soundId: params.id, reason: body.reason, note: body.note ?? null, name: body.name ?? null });
        return ok();
      }],
      ['POST', '/api/v1/realtime/feedback', ({ user, body }) => {
        if (typeof body !== 'object' || body === null) return fail(400, 'invalid_feedback');
        this.account(user).feedback.push(body);
        return ok();
      }],
    ];
  }
}

