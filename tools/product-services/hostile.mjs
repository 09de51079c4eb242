// The stand-ins' hostile mode: the product's cloud as a broken or hostile outside world. Lists
// with entries of the wrong shape, a catalogue of thousands of voices, broken downloads, pictures
// that are no images, and sessions the services refuse. Failing and slow routes are the failure
// injection's (POST /__control/faults); both combine.
//
// POST /__control/hostile {shapes?, voices?, downloads?, pictures?, refuseSessions?} sets what is
// given (false, 0 or null turns a part off); DELETE /__control/hostile and /__control/reset end it.
//   shapes          true: every list the pages read carries entries of the wrong shape beside its own
//   voices          N (up to 20,000): "Many voice 1" … "Many voice N" added to the voice list
//   downloads       "corrupt" (a byte flipped), "truncated" (cut off after half), "stall" (half,
//                   then nothing more), "loop" (redirected to itself, again and again): voice
//                   samples and the engine's model files
//   pictures        "html": voice pictures answered 200 with an HTML page
//   refuseSessions  true: the API answers 401 to every token, the identity service refuses to
//                   refresh or look up a session
const DOWNLOAD_KINDS = ['corrupt', 'truncated', 'stall', 'loop'];
const PICTURE_KINDS = ['html'];
const VOICE_LIMIT = 20_000;
const CATEGORIES = ['professional', 'games', 'movies', 'celebrities', 'politics'];

const OFF = { shapes: false, voices: 0, downloads: null, pictures: null, refuseSessions: false };

// Entries of the wrong shape, given to every list of voices beside the real ones: a name that is
// an object, ids that are not texts, entries that are not objects, a second entry of the list's
// first id, a name that reverses its own display, an empty name, control characters, and every
// other member of a wrong type.
function wrongVoices(firstId = 'shape-object-name') {
  return [
    { id: 'shape-object-name', name: { en: 'Object name' }, category: 'professional' },
    { id: 42, name: 'Numeric id' },
    { name: 'No id' },
    null,
    'a text',
    [],
    { id: firstId, name: 'Duplicate of the first' },
    { id: 'shape-reversed', name: '\u202Egnp.exe' },
    { id: 'shape-empty-name', name: '' },
    { id: 'shape-control', name: 'Bell\u0007Voice\u0000' },
    {
      id: 'shape-wrong-members',
      name: 'Wrong members',
      category: { kind: 'movie' },
      tags: 'not a list',
      image: { url: 'x' },
      isCustom: 'yes',
      median_f0: 'high',
      realtime_sample_checksum: 7,
      fx: ['robot'],
      community: 'public',
      up: 'many',
      down: {},
      myVote: 5,
      saved: 'yes',
      isOwn: 1,
      thumb: 3,
    },
  ];
}

function wrongSounds(firstId = 'shape-sound-object-name') {
  return [
    { id: 'shape-sound-object-name', name: { en: 'Object' }, duration: 'long', image: 5, bytes: '12', visibility: 'everyone' },
    { id: 7, name: 'Numeric id' },
    null,
    'a text',
    { id: firstId, name: 'Duplicate of the first' },
    { id: 'shape-sound-reversed', name: '\u202E3pm.exe' },
  ];
}

// The id of a list's first entry (of an empty list, the first wrong entry's own).
const firstId = (list) => (Array.isArray(list) && typeof list[0]?.id === 'string' ? list[0].id : undefined);
const withWrong = (list, wrong) => (Array.isArray(list) ? [...list, ...wrong(firstId(list))] : list);

function manyVoices(count) {
  return Array.from({ length: count }, (_, i) => ({
    id: `many-${i + 1}`,
    name: `Many voice ${i + 1}`,
    category: CATEGORIES[i % CATEGORIES.length],
    tags: ['many'],
    image: `voice_images/many-${i + 1}.webp`,
    realtime_sample_checksum: null,
    median_f0: 150,
  }));
}

export class HostileMode {
  constructor() {
    this.settings = { ...OFF };
  }

  reset() {
    this.settings = { ...OFF };
  }

  // Answers the control route; throws a text for a body it cannot take.
  control(method, body) {
    if (method === 'DELETE') {
      this.reset();
      return this.settings;
    }
    if (typeof body !== 'object' || body === null || Array.isArray(body)) throw new Error('hostile mode must be an object');
    const next = { ...this.settings };
    if ('shapes' in body) next.shapes = body.shapes === true;
    if ('voices' in body) {
      const count = body.voices ?? 0;
      if (!Number.isInteger(count) || count < 0 || count > VOICE_LIMIT) throw new Error(`voices must be an integer from 0 to ${VOICE_LIMIT}`);
      next.voices = count;
    }
    if ('downloads' in body) {
      if (body.downloads !== null && !DOWNLOAD_KINDS.includes(body.downloads)) throw new Error(`downloads must be one of ${DOWNLOAD_KINDS.join(', ')} or null`);
      next.downloads = body.downloads;
    }
    if ('pictures' in body) {
      if (body.pictures !== null && !PICTURE_KINDS.includes(body.pictures)) throw new Error(`pictures must be one of ${PICTURE_KINDS.join(', ')} or null`);
      next.pictures = body.pictures;
    }
    if ('refuseSessions' in body) next.refuseSessions = body.refuseSessions === true;
    this.settings = next;
    this.voiceCache = undefined;
    return this.settings;
  }

  // The API's answer to a refused session, or nothing.
  refusedApi() {
    return this.settings.refuseSessions ? { status: 401, json: { status: 'error', reason: 'session_revoked' } } : undefined;
  }

  // The identity service's answer to a refused session (its REST error form), or nothing. Signing
  // in anew still works: only sessions that exist are refused.
  refusedIdentity(path) {
    if (!this.settings.refuseSessions) return undefined;
    if (path === '/v1/token') return { status: 400, json: { error: { code: 400, message: 'TOKEN_EXPIRED' } } };
    if (path === '/v1/accounts:lookup') return { status: 400, json: { error: { code: 400, message: 'USER_DISABLED' } } };
    return undefined;
  }

  // A route's reply as the hostile world sends it.
  reshape(method, path, reply) {
    const { shapes, voices } = this.settings;
    if (method !== 'GET' || reply.status !== 200 || typeof reply.json !== 'object' || reply.json === null) return reply;
    const json = { ...reply.json };
    if (path === '/api/v1/realtime/voices') {
      if (voices > 0) {
        this.voiceCache ??= manyVoices(voices);
        json.data = [...json.data, ...this.voiceCache];
      }
      if (shapes) json.data = withWrong(json.data, wrongVoices);
    } else if (!shapes) {
      return reply;
    } else if (path === '/api/v1/realtime/community/voices') {
      json.data = withWrong(json.data, wrongVoices);
      json.nextCursor = json.nextCursor ?? { cursor: 'not a text' };
    } else if (path === '/api/v1/realtime/effects') {
      json.data = { presets: { robot: 'not a preset', pitch: { name: 7, chain: 'not a list' } }, blocks: 1 };
    } else if (path === '/api/v1/realtime/sounds') {
      json.data = { ...json.data, sounds: withWrong(json.data.sounds, wrongSounds), boards: [null, { id: 'starter', name: {}, sounds: 'none' }, ...json.data.boards] };
    } else if (path === '/api/v1/realtime/sounds/mine') {
      json.data = withWrong(json.data, wrongSounds);
    } else if (path === '/api/v1/realtime/sounds/community') {
      json.data = { ...json.data, sounds: withWrong(json.data.sounds, wrongSounds), next: 12 };
    } else if (path === '/api/v1/realtime/sounds/trending') {
      json.data = { sounds: withWrong(json.data.sounds, wrongSounds) };
    } else if (path === '/api/v1/realtime/sounds/boards') {
      json.data = { ...json.data, boards: [null, { id: 5 }, { id: 'shape-board', name: { x: 1 }, pads: 'none' }, ...json.data.boards] };
    } else if (path === '/api/v1/realtime/sounds/community/boards') {
      json.data = { ...json.data, boards: [null, { id: 'shape-board', name: ['x'], pads: {}, sounds: [] }, ...json.data.boards] };
    } else {
      return reply;
    }
    return { ...reply, json };
  }

  // Whether a download of the content network is to break: voice samples and model files.
  breaksDownload(path) {
    return this.settings.downloads !== null && (path.startsWith('/samples/') || path.includes('/models/'));
  }

  // Sends a file the broken way: one byte flipped, cut off after half its bytes, half and then
  // nothing more until the client gives up, or a redirect to the file's own address.
  sendBroken(request, response, bytes, headers) {
    const kind = this.settings.downloads;
    if (kind === 'loop') {
      response.writeHead(302, { Location: request.url, 'Content-Length': '0' });
      return response.end();
    }
    if (kind === 'corrupt') {
      const copy = Buffer.from(bytes);
      copy[copy.length >> 1] ^= 0xff;
      response.writeHead(200, { ...headers, 'Content-Length': String(copy.length) });
      return response.end(copy);
    }
    response.writeHead(200, { ...headers, 'Content-Length': String(bytes.length) });
    response.write(bytes.subarray(0, bytes.length >> 1));
    if (kind === 'truncated') setTimeout(() => request.socket.destroy(), 50);
  }

  // A voice picture's answer when pictures are broken, or nothing.
  brokenPicture() {
    if (this.settings.pictures !== 'html') return undefined;
    return { body: '<!doctype html><title>Moved</title><p>This picture has moved.</p>', type: 'text/html; charset=utf-8' };
  }
}
