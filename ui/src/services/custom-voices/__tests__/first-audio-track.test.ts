import { describe, expect, it } from 'vitest';
import { firstAudioTrackOnly } from '../first-audio-track';

// An ISO-BMFF box: 32-bit size, type, contents.
function box(type: string, ...contents: Uint8Array[]): Uint8Array {
  const size = 8 + contents.reduce((sum, part) => sum + part.length, 0);
  const bytes = new Uint8Array(size);
  new DataView(bytes.buffer).setUint32(0, size);
  bytes.set([...type].map((c) => c.charCodeAt(0)), 4);
  let at = 8;
  for (const part of contents) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

const raw = (text: string) => new Uint8Array([...text].map((c) => c.charCodeAt(0)));
// A track whose media handler is `handler` ('soun', 'vide').
const trak = (handler: string) => box('trak', box('tkhd', new Uint8Array(4)), box('mdia', box('hdlr', new Uint8Array(8), raw(handler), new Uint8Array(12))));
function joined(parts: Uint8Array[]): ArrayBuffer {
  const total = parts.reduce((sum, part) => sum + part.length, 0);
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes.buffer;
}

const file = (...tracks: Uint8Array[]) =>
  joined([box('ftyp', raw('isom')), box('moov', box('mvhd', new Uint8Array(4)), ...tracks), box('mdat', raw('data'))]);

// The types of the tracks' boxes, in order.
const trackTypes = (bytes: ArrayBuffer) => {
  const text = String.fromCharCode(...new Uint8Array(bytes));
  return [...text.matchAll(/(trak|free)\0\0\0.tkhd/gs)].map((match) => match[1]);
};

describe('firstAudioTrackOnly', () => {
  it('hides every audio track but the first and keeps the file its size', () => {
    const input = file(trak('vide'), trak('soun'), trak('soun'), trak('soun'));
    const output = firstAudioTrackOnly(input);
    expect(trackTypes(output)).toEqual(['trak', 'trak', 'free', 'free']);
    expect(output.byteLength).toBe(input.byteLength);
    expect(trackTypes(input)).toEqual(['trak', 'trak', 'trak', 'trak']);
  });

  it.each([
    ['one audio track', file(trak('vide'), trak('soun'))],
    ['a WAV file', joined([raw('RIFF\x24\0\0\0WAVEfmt ')])],
    ['a box that runs past the end', joined([box('ftyp', raw('isom')), new Uint8Array([0, 0, 1, 0, 0x6d, 0x6f, 0x6f, 0x76])])],
  ])('leaves %s as it is', (_, input) => {
    expect(firstAudioTrackOnly(input)).toBe(input);
  });
});
