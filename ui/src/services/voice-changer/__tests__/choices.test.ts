import { describe, expect, it } from 'vitest';
import { withMonitoring } from '../choices';
import { DEFAULT_VOICE_CONFIG, type VoiceConfig } from '../config';
import { device } from './fixture';

describe('turning monitoring on', () => {
  const monitors = [
    device('Speakers', 0, 2),
    device('alsa_output.usb-Headset-02', 0, 2, { name: 'USB Headset' }),
    device('HDMI', 0, 2, { isDefaultOutput: true }),
  ];
  const off = (fields: Partial<VoiceConfig>): VoiceConfig => ({ ...DEFAULT_VOICE_CONFIG, ...fields });

  // The current device, else the last one by id, else by name (replugged under another id), else
  // the default output, else the first.
  it.each([
    ['the current device', off({ monitorDevice: 'Speakers', lastMonitorDevice: 'HDMI' }), 'Speakers'],
    ['the last device by id', off({ monitorDevice: 'gone', lastMonitorDevice: 'HDMI' }), 'HDMI'],
    [
      'the last device by name',
      off({ lastMonitorDevice: 'alsa_output.usb-Headset-01', lastMonitorDeviceName: 'USB Headset' }),
      'alsa_output.usb-Headset-02',
    ],
    ['the default output', off({ lastMonitorDevice: 'gone', lastMonitorDeviceName: 'Gone' }), 'HDMI'],
  ])('takes %s', (_, current, id) => {
    const next = withMonitoring(current, true, { outputs: monitors, monitors });
    expect(next).toMatchObject({ monitorEnabled: true, monitorDevice: id, lastMonitorDevice: id });
    expect(next.lastMonitorDeviceName).toBe(monitors.find((entry) => entry.id === id)?.name);
  });

  it('takes the first device without a default output', () => {
    const plain = monitors.map((entry) => ({ ...entry, isDefaultOutput: false }));
    expect(withMonitoring(off({}), true, { outputs: plain, monitors: plain }).monitorDevice).toBe('Speakers');
  });
});
