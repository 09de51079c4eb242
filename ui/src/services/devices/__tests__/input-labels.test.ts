import { describe, expect, it, vi } from 'vitest';
import { hasInputLabels, plainInput, revealInputLabels } from '../input-labels';

const input = (label: string, deviceId: string) => ({ kind: 'audioinput', label, deviceId });

describe('the microphone labels', () => {
  it('are missing while no input has a label', () => {
    expect(hasInputLabels([input('', '')])).toBe(false);
    expect(hasInputLabels([{ kind: 'audiooutput', label: 'Speakers', deviceId: 's' }, input('', '')])).toBe(false);
    expect(hasInputLabels([input('', 'a'), input('Desk Mic', 'b')])).toBe(true);
  });

  it('are revealed by a capture of the default input that is stopped before the list is read', async () => {
    const track = { stop: vi.fn(), getSettings: () => ({ deviceId: 'b' }) };
    const media = {
      getUserMedia: vi.fn(
        async () => ({ getTracks: () => [track], getAudioTracks: () => [track] }) as unknown as MediaStream,
      ),
      enumerateDevices: vi.fn(async () => {
        expect(track.stop).toHaveBeenCalled();
        return [input('Desk Mic', 'b')] as MediaDeviceInfo[];
      }),
    };
    await expect(revealInputLabels(media)).resolves.toEqual({ devices: [input('Desk Mic', 'b')], openedId: 'b' });
    expect(media.getUserMedia.mock.calls).toEqual([[{ audio: true }]]);
  });

  it.each([
    ['the opened device', [input('Desk Mic', 'a'), input('Headset', 'b')], 'b', 'b'],
    [
      'the first real input without one',
      [input('Default', 'default'), input('Quavora Mic', 'q'), input('Headset', 'b')],
      undefined,
      'b',
    ],
    ['a real input when the default was our own', [input('Quavora Mic', 'q'), input('Headset', 'b')], 'q', 'b'],
    ['none but our own: nothing', [input('Quavora Mic', 'q')], 'q', undefined],
  ])('stand in for no named microphone: %s', (_, devices, openedId, id) => {
    expect(plainInput(devices, openedId)?.deviceId).toBe(id);
  });
});
