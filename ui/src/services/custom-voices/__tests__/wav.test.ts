import { describe, expect, it } from 'vitest';
import { encodeWav } from '../wav';

describe('encodeWav', () => {
  it('writes the 44-byte header and truncated 16-bit samples', () => {
    const bytes = encodeWav(Float32Array.of(-1, -0.5, 0, 0.5, 1, 1.5, -0.00002));
    const view = new DataView(bytes.buffer);
    const text = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
    expect([text(0), view.getUint32(4, true), text(8), text(12), view.getUint32(16, true)]).toEqual([
      'RIFF',
      36 + 14,
      'WAVE',
      'fmt ',
      16,
    ]);
    expect([
      view.getUint16(20, true),
      view.getUint16(22, true),
      view.getUint32(24, true),
      view.getUint32(28, true),
    ]).toEqual([1, 1, 16000, 32000]);
    expect([view.getUint16(32, true), view.getUint16(34, true), text(36), view.getUint32(40, true)]).toEqual([
      2,
      16,
      'data',
      14,
    ]);
    const samples = Array.from({ length: 7 }, (_, i) => view.getInt16(44 + i * 2, true));
    expect(samples).toEqual([-32768, -16384, 0, 16383, 32767, 32767, 0]);
  });
});
