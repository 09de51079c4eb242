// Files the stand-ins hand out: stored ZIP packages, WAV tones and small PNG pictures, made here
// so the program needs nothing but Node.js, and the setup video, made with ffmpeg when present.
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { deflateSync } from 'node:zlib';

const run = promisify(execFile);

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// CRC-32 (ISO-HDLC), as ZIP and PNG use it; Node's own arrived only with 20.15.
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
export function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) crc = CRC_TABLE[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

function le(value, bytes) {
  const out = Buffer.alloc(bytes);
  out.writeUIntLE(value, 0, bytes);
  return out;
}

// Midnight, 1 January 1980: entries carry no real time, so packages are the same on every run.
const DOS_TIME = Buffer.from([0, 0, 0x21, 0]);

// A ZIP archive of stored (uncompressed) entries: [{name, data}].
export function zip(entries) {
  const locals = [];
  const directory = [];
  let offset = 0;
  for (const { name, data } of entries) {
    const nameBytes = Buffer.from(name, 'utf8');
    const crc = crc32(data);
    const common = [le(crc, 4), le(data.length, 4), le(data.length, 4), le(nameBytes.length, 2), le(0, 2)];
    const local = Buffer.concat([le(0x04034b50, 4), le(20, 2), le(0, 2), le(0, 2), DOS_TIME, ...common, nameBytes, data]);
    directory.push(Buffer.concat([
      le(0x02014b50, 4), le(20, 2), le(20, 2), le(0, 2), le(0, 2), DOS_TIME, ...common,
      le(0, 2), le(0, 2), le(0, 2), le(0, 4), le(offset, 4), nameBytes,
    ]));
    locals.push(local);
    offset += local.length;
  }
  const central = Buffer.concat(directory);
  const end = Buffer.concat([
    le(0x06054b50, 4), le(0, 4), le(entries.length, 2), le(entries.length, 2),
    le(central.length, 4), le(offset, 4), le(0, 2),
  ]);
  return Buffer.concat([...locals, central, end]);
}

// 16-bit mono PCM WAV of a few harmonics at `hz` with a slow swell, so it sounds like a voice
// more than a test tone.
export function wavTone({ hz = 180, seconds = 3, rate = 16000 } = {}) {
  const frames = Math.round(seconds * rate);
  const pcm = Buffer.alloc(frames * 2);
  for (let i = 0; i < frames; i += 1) {
    const t = i / rate;
    const swell = 0.5 - 0.5 * Math.cos((2 * Math.PI * t) / seconds);
    let v = 0;
    for (let h = 1; h <= 4; h += 1) v += Math.sin(2 * Math.PI * hz * h * t) / h;
    pcm.writeInt16LE(Math.round(v * swell * 9000), i * 2);
  }
  const header = Buffer.concat([
    Buffer.from('RIFF'), le(36 + pcm.length, 4), Buffer.from('WAVEfmt '), le(16, 4), le(1, 2), le(1, 2),
    le(rate, 4), le(rate * 2, 4), le(2, 2), le(16, 2), Buffer.from('data'), le(pcm.length, 4),
  ]);
  return Buffer.concat([header, pcm]);
}

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A square PNG: a diagonal blend between two colours of a hue taken from `seed`, with a disc.
export function picture(seed, size = 96) {
  let hash = 0;
  for (const c of seed) hash = (hash * 31 + c.codePointAt(0)) >>> 0;
  const hue = hash % 360;
  const rgb = (h, s, l) => {
    const k = (n) => (n + h / 30) % 12;
    const a = s * Math.min(l, 1 - l);
    return [0, 8, 4].map((n) => Math.round(255 * (l - a * Math.max(-1, Math.min(k(n) - 3, 9 - k(n), 1)))));
  };
  const from = rgb(hue, 0.55, 0.32);
  const to = rgb((hue + 40) % 360, 0.6, 0.55);
  const rows = [];
  for (let y = 0; y < size; y += 1) {
    const row = Buffer.alloc(1 + size * 3);
    for (let x = 0; x < size; x += 1) {
      const f = (x + y) / (2 * size - 2);
      const disc = (x - size / 2) ** 2 + (y - size * 0.42) ** 2 < (size * 0.2) ** 2;
      for (let c = 0; c < 3; c += 1) row[1 + x * 3 + c] = disc ? 240 : Math.round(from[c] + (to[c] - from[c]) * f);
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The setup video and its poster: two seconds of the product's background colour with a tone,
// made with ffmpeg on first request (undefined without ffmpeg).
const videos = new Map();
export function setupVideo(kind) {
  if (!videos.has(kind)) {
    videos.set(kind, (async () => {
      const dir = await mkdtemp(join(tmpdir(), 'product-services-'));
      const file = join(dir, kind === 'poster' ? 'poster.jpg' : 'video.mp4');
      const args = kind === 'poster'
        ? ['-f', 'lavfi', '-i', 'color=c=0x1a1d24:s=1280x720', '-frames:v', '1', file]
        : ['-f', 'lavfi', '-i', 'color=c=0x1a1d24:s=1280x720:d=2:r=10', '-f', 'lavfi', '-i', 'sine=f=330:d=2',
          '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-movflags', '+faststart', file];
      try {
        await run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { timeout: 60_000 });
        return await readFile(file);
      } catch {
        return undefined;
      } finally {
        await rm(dir, { recursive: true, force: true });
      }
    })());
  }
  return videos.get(kind);
}
