import { describe, expect, it } from 'vitest';
import { DEFAULT_VOICE_CONFIG, loadVoiceConfig, serializeVoiceConfig, withPitch } from '../config';

describe('stored voice configuration', () => {
  it.each([
    ['nothing stored', null, {}],
    ['unreadable text', '{"inputDevice":', {}],
    ['a list', '[1,2]', {}],
    ['an unknown quality mode', { qualityMode: 'ultra' }, {}],
    ['a known quality mode', { qualityMode: 'low-latency' }, { qualityMode: 'low-latency' }],
    ['monitoring as text', { monitorEnabled: 'true' }, {}],
    ['monitoring on', { monitorEnabled: true }, { monitorEnabled: true }],
    [
      'volumes out of range',
      { inputVolume: 3, outputVolume: -1, monitorVolume: '1' },
      { inputVolume: 2, outputVolume: 0 },
    ],
    ['a gate level', { voiceGate: -45.6 }, { voiceGate: -46 }],
    ['a gate below the range', { voiceGate: -100 }, { voiceGate: -70 }],
    ['a gate word', { voiceGate: 'loud' }, {}],
    ['a pitch out of range', { pitchSemitones: 13.2 }, { pitchSemitones: 12 }],
    ['a pitch as text', { pitchSemitones: '3' }, {}],
    ['device fields of the wrong type', { inputDevice: 5, lastMonitorDeviceName: null }, {}],
    ['a sample path and an effect', { refWav: '/tmp/a.wav', effect: { id: 'robot', preset: {} } }, {}],
  ])('%s', (_, stored, expected) => {
    const text = stored === null || typeof stored === 'string' ? stored : JSON.stringify(stored);
    expect(loadVoiceConfig(text)).toEqual({ ...DEFAULT_VOICE_CONFIG, ...expected });
  });

  it('never writes the sample path or the effect', () => {
    const written = JSON.parse(
      serializeVoiceConfig({ ...DEFAULT_VOICE_CONFIG, refWav: '/tmp/a.wav', effect: { id: 'robot', preset: {} } }),
    );
    expect(written).toEqual({ ...DEFAULT_VOICE_CONFIG, refWav: '', effect: null });
  });
});

describe('pitch on an effect', () => {
  it('sets every pitch block of the pitch effect and leaves other effects alone', () => {
    const pitch = {
      id: 'pitch',
      preset: { name: 'Pitch', chain: [{ type: 'pitch', semitones: 0 }, { type: 'gain' }, { type: 'pitch' }] },
    };
    expect(withPitch(pitch, -3)).toEqual({
      id: 'pitch',
      preset: {
        name: 'Pitch',
        chain: [{ type: 'pitch', semitones: -3 }, { type: 'gain' }, { type: 'pitch', semitones: -3 }],
      },
    });
    const robot = { id: 'robot', preset: { chain: [{ type: 'pitch', semitones: 5 }] } };
    expect(withPitch(robot, -3)).toBe(robot);
    expect(withPitch({ id: 'pitch', preset: 'broken' }, 2)).toEqual({ id: 'pitch', preset: 'broken' });
    expect(withPitch(null, 2)).toBeNull();
  });
});
