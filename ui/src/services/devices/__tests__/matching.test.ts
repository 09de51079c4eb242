import { describe, expect, it } from 'vitest';
import type { DeviceEntry } from '../inventory';
import {
  applyDefaultChoices,
  INPUT_UNAVAILABLE,
  inputDevicesOf,
  matchBrowserMicrophone,
  matchScore,
  monitorDevicesOf,
  NO_MICROPHONE,
  normalizeDeviceText,
  OUTPUT_UNAVAILABLE,
  outputMenuGroups,
  rematchConfig,
  rematchReference,
  resolveInputDevice,
  resolveOutputDevice,
  type DeviceChoices,
} from '../matching';
import { isOwnMicrophone, isVirtualOutput, isVoiceChangerOutput } from '../own-devices';

function device(name: string, inputs: number, outputs: number, extra: Partial<DeviceEntry> = {}): DeviceEntry {
  return { id: name, name, maxInputChannels: inputs, maxOutputChannels: outputs, defaultSampleRate: 48000, ...extra };
}

// What the engine lists on a desktop with PulseAudio or PipeWire: sinks and sources by their
// descriptions, a source and a sink of one card merged under one name.
const DESKTOP = [
  device('Built-in Audio Analog Stereo', 2, 2, { legacyIds: ['0', '3'], isDefaultInput: true, isDefaultOutput: true }),
  device('Blue Yeti Analog Stereo', 2, 2, { legacyIds: ['1', '4'] }),
  device('USB Microphone', 1, 0, { legacyIds: ['2'] }),
  device('WH-1000XM4', 1, 2, { legacyIds: ['5', '6'] }),
  device('Built-in Audio Digital Stereo (HDMI 2)', 0, 2, { legacyIds: ['7'] }),
  device('Voice Changer Output', 0, 2, { legacyIds: ['8'] }),
  device('Quavora Mic', 2, 0, { legacyIds: ['9'] }),
];

const CONFIG: DeviceChoices = {
  inputDevice: '',
  chosenInputDevice: '',
  chosenInputDeviceName: '',
  outputDevice: '',
  monitorEnabled: false,
  monitorDevice: '',
  lastMonitorDevice: '',
  lastMonitorDeviceName: '',
};

describe('re-matching a saved reference', () => {
  it.each([
    ['an exact id', 'Blue Yeti Analog Stereo', 'Blue Yeti Analog Stereo'],
    ['an id of an earlier scheme', '3', 'Built-in Audio Analog Stereo'],
    ['a "Default - " prefix', 'Default - Built-in Audio Analog Stereo', 'Built-in Audio Analog Stereo'],
    ['a "Communications: " prefix', 'Communications: Blue Yeti Analog Stereo', 'Blue Yeti Analog Stereo'],
    ['accents and typographic apostrophes', 'Blue Yéti Analog Stereo', 'Blue Yeti Analog Stereo'],
    ['a monitor of a card', 'Monitor of Built-in Audio Analog Stereo', 'Built-in Audio Analog Stereo'],
    ['a USB microphone under a generic name', 'USB Audio Device', 'USB Microphone'],
    ['an older name of a USB microphone', 'Yeti Stereo Microphone', 'Blue Yeti Analog Stereo'],
    ['a Bluetooth headset in its hands-free profile', 'WH-1000XM4 Hands-Free AG Audio', 'WH-1000XM4'],
    ['surrounding blanks', '  Voice Changer Output ', 'Voice Changer Output'],
    ['a device that is away, kept verbatim', 'Razer Seiren Mini', 'Razer Seiren Mini'],
    [
      'another card of the same kind, not taken for it',
      'HD Pro Webcam C920 Analog Stereo',
      'HD Pro Webcam C920 Analog Stereo',
    ],
    ['an empty reference', '   ', ''],
  ])('%s', (_, saved, expected) => {
    expect(rematchReference(saved, DESKTOP)).toBe(expected);
  });

  it('scores the worked examples', () => {
    expect(normalizeDeviceText('Default - MacBook Pro Microphone')).toBe('macbook pro microphone');
    expect(normalizeDeviceText('Speakers (USB)')).toBe('speakers usb ');
    expect(matchScore('Default - MacBook Pro Microphone', device('MacBook Pro Microphone', 1, 0))).toBe(1);
    expect(matchScore('USB Audio Device', device('USB Microphone', 1, 0))).toBe(1);
  });

  it('matches from 0.62 and keeps the reference below it', () => {
    const exactly = device('Alpha Beta Delta', 1, 0);
    const below = device('Alpha Beta Delta Epsilon', 1, 0);
    expect(matchScore('alpha beta gamma', exactly)).toBe(0.62);
    expect(rematchReference('alpha beta gamma', [exactly])).toBe('Alpha Beta Delta');
    expect(matchScore('alpha beta gamma', below)).toBeLessThan(0.62);
    expect(rematchReference('alpha beta gamma', [below])).toBe('alpha beta gamma');
  });

  it('takes the device earlier in the inventory among equal scores', () => {
    const headset = device('Headset (Jabra Evolve 20)', 1, 2);
    const speakers = device('Speakers (Jabra Evolve 20)', 0, 2);
    expect(matchScore('Jabra Evolve 20', headset)).toBe(matchScore('Jabra Evolve 20', speakers));
    expect(rematchReference('Jabra Evolve 20', [headset, speakers])).toBe(headset.id);
    expect(rematchReference('Jabra Evolve 20', [speakers, headset])).toBe(speakers.id);
  });

  it('re-matches each device field among the devices of its direction', () => {
    const saved = {
      ...CONFIG,
      inputDevice: 'Default - Built-in Audio Analog Stereo',
      outputDevice: '8',
      monitorDevice: 'WH-1000XM4 Stereo',
      lastMonitorDevice: 'USB Microphone',
    };
    expect(rematchConfig(saved, DESKTOP)).toEqual({
      ...saved,
      inputDevice: 'Built-in Audio Analog Stereo',
      outputDevice: 'Voice Changer Output',
      monitorDevice: 'WH-1000XM4',
      // USB Microphone has no output channels: the reference stays.
      lastMonitorDevice: 'USB Microphone',
    });
    const matched = rematchConfig(saved, DESKTOP);
    expect(rematchConfig(matched, DESKTOP)).toBe(matched);
  });
});

describe('own devices', () => {
  it.each([
    // name, voice-changer output, own microphone
    ['Voice Changer Output', true, false],
    ['  VOICE CHANGER OUTPUT ', true, false],
    ['Sortie du changeur de voix', true, false],
    ['Выход изменения голоса', true, false],
    ['变声器输出', true, false],
    ['مخرج مغيّر الصوت', true, false],
    ['Quavora Mic', false, true],
    ['Speakers (Quavora)  ', true, true],
    ['Quavora Virtual Mic 2ch', true, true],
    ['CABLE Input (VB-Audio Virtual Cable)', true, false],
    ['CABLE In 16ch (VB-Audio Virtual Cable)', true, false],
    ['CABLE Output (VB-Audio Virtual Cable)', false, true],
    ['Speakers (2- VB-Audio Virtual Cable)', true, true],
    ['Built-in Audio Analog Stereo', false, false],
    ['Quavora Microphone', false, false],
  ])('%s', (name, output, microphone) => {
    expect(isVoiceChangerOutput(name)).toBe(output);
    expect(isOwnMicrophone(name)).toBe(microphone);
  });

  it('keeps our microphone out of the inputs and our output out of the monitors', () => {
    const french = [...DESKTOP, device('Sortie du changeur de voix', 0, 2)];
    expect(inputDevicesOf(french).map((d) => d.id)).not.toContain('Quavora Mic');
    expect(monitorDevicesOf(french).map((d) => d.id)).toEqual([
      'Built-in Audio Analog Stereo',
      'Blue Yeti Analog Stereo',
      'WH-1000XM4',
      'Built-in Audio Digital Stereo (HDMI 2)',
    ]);
    const groups = outputMenuGroups(french);
    expect(groups.virtual.map((d) => d.id)).toEqual(['Voice Changer Output', 'Sortie du changeur de voix']);
    expect(groups.other).toHaveLength(4);
  });

  it('recognises the virtual output by the backend status', () => {
    const status = { outputMatch: 'Voice Changer Output', outputMatchAliases: ['Quavora Virtual Mic', '  '] };
    expect(isVirtualOutput('voice changer output', status)).toBe(true);
    expect(isVirtualOutput('Quavora Virtual Mic 2ch', status)).toBe(true);
    expect(isVirtualOutput('Built-in Audio Analog Stereo', status)).toBe(false);
    expect(isVirtualOutput('Voice Changer Output', null)).toBe(false);
    expect(isVirtualOutput('anything', { outputMatch: '', outputMatchAliases: 'x' })).toBe(false);
  });
});

describe('default choices', () => {
  it('fills a fresh configuration from the system defaults', () => {
    expect(applyDefaultChoices(CONFIG, DESKTOP)).toEqual({
      ...CONFIG,
      inputDevice: 'Built-in Audio Analog Stereo',
      chosenInputDevice: 'Built-in Audio Analog Stereo',
      chosenInputDeviceName: 'Built-in Audio Analog Stereo',
      outputDevice: 'Built-in Audio Analog Stereo',
      monitorDevice: 'Built-in Audio Analog Stereo',
      lastMonitorDevice: 'Built-in Audio Analog Stereo',
      lastMonitorDeviceName: 'Built-in Audio Analog Stereo',
    });
  });

  it('replaces an output saved under the old virtual microphone name by the voice-changer output', () => {
    const devices = [device('Speakers', 0, 2, { isDefaultOutput: true }), device('VOICE changer OUTPUT', 0, 2)];
    const chosen = applyDefaultChoices({ ...CONFIG, outputDevice: 'Quavora Virtual Mic 2ch' }, devices);
    expect(chosen.outputDevice).toBe('VOICE changer OUTPUT');
    // Any other missing output falls back to the system's default output.
    expect(applyDefaultChoices({ ...CONFIG, outputDevice: 'Gone' }, devices).outputDevice).toBe('Speakers');
  });

  it('stands the default in for a chosen microphone that is away and takes the chosen one back', () => {
    const yeti = 'Blue Yeti Analog Stereo';
    const chosen = { ...CONFIG, inputDevice: yeti, chosenInputDevice: yeti, chosenInputDeviceName: yeti };
    const away = DESKTOP.filter((d) => d.id !== yeti);
    const standIn = applyDefaultChoices(chosen, away);
    expect(standIn).toMatchObject({
      inputDevice: 'Built-in Audio Analog Stereo',
      chosenInputDevice: yeti,
      chosenInputDeviceName: yeti,
    });
    // Back under another id: found by its name.
    const back = [...away, device('alsa_input.usb-yeti-2', 2, 2, { name: yeti })];
    expect(applyDefaultChoices(standIn, back)).toMatchObject({
      inputDevice: 'alsa_input.usb-yeti-2',
      chosenInputDevice: 'alsa_input.usb-yeti-2',
      chosenInputDeviceName: yeti,
    });
    // Saved before choices were kept apart, the microphone in use counts as the chosen one.
    expect(applyDefaultChoices({ ...CONFIG, inputDevice: yeti }, away)).toMatchObject({
      inputDevice: 'Built-in Audio Analog Stereo',
      chosenInputDevice: yeti,
    });
  });

  it('passes over the sound-mapper pseudo input', () => {
    const mapper = device('Microsoft Sound Mapper - Input', 2, 0, { isDefaultInput: true });
    expect(applyDefaultChoices(CONFIG, [mapper, device('Headset Mic', 1, 0)]).inputDevice).toBe('Headset Mic');
    expect(applyDefaultChoices(CONFIG, [mapper]).inputDevice).toBe(mapper.id);
  });

  it('finds the monitor by its remembered name and switches monitoring off without monitors', () => {
    const renamed = [...DESKTOP, device('usb-headphones-2', 0, 2, { name: 'USB Headphones' })];
    const remembered = {
      ...CONFIG,
      monitorEnabled: true,
      lastMonitorDevice: 'usb-headphones-1',
      lastMonitorDeviceName: 'USB Headphones',
    };
    expect(applyDefaultChoices(remembered, renamed)).toMatchObject({
      monitorEnabled: true,
      monitorDevice: 'usb-headphones-2',
      lastMonitorDevice: 'usb-headphones-2',
      lastMonitorDeviceName: 'USB Headphones',
    });
    const onlyOurs = [device('Built-in Audio Analog Stereo', 2, 0), device('Voice Changer Output', 0, 2)];
    expect(applyDefaultChoices({ ...remembered, monitorDevice: 'Voice Changer Output' }, onlyOurs)).toMatchObject({
      monitorEnabled: false,
      monitorDevice: '',
    });
  });

  it('answers the same object when every choice stands', () => {
    const settled = applyDefaultChoices(CONFIG, DESKTOP);
    expect(applyDefaultChoices(settled, DESKTOP)).toBe(settled);
  });
});

describe('strict resolution at start', () => {
  it.each([
    ['the saved name', 'Blue Yeti Analog Stereo', DESKTOP, { ok: true, id: 'Blue Yeti Analog Stereo' }],
    [
      'a composed and a decomposed accent',
      'Micro\u0301fono',
      [device('Micrófono', 1, 0)],
      { ok: true, id: 'Micrófono' },
    ],
    ['a device that is gone', 'Razer Seiren Mini', DESKTOP, { ok: false, error: INPUT_UNAVAILABLE }],
    ['a near name', 'Default - Blue Yeti Analog Stereo', DESKTOP, { ok: false, error: INPUT_UNAVAILABLE }],
    ['our own microphone', 'Quavora Mic', DESKTOP, { ok: false, error: INPUT_UNAVAILABLE }],
    ['nothing saved', '', DESKTOP, { ok: false, error: INPUT_UNAVAILABLE }],
    ['an empty inventory', 'Blue Yeti Analog Stereo', [], { ok: false, error: INPUT_UNAVAILABLE }],
    [
      'no microphone at all',
      'Quavora Mic',
      [device('Quavora Mic', 2, 0), device('Speakers', 0, 2)],
      { ok: false, error: NO_MICROPHONE },
    ],
  ])('input: %s', (_, saved, devices, expected) => {
    expect(resolveInputDevice(saved, devices)).toEqual(expected);
  });

  it('resolves outputs by id or name only', () => {
    const renamed = [device('alsa_output.usb', 0, 2, { name: 'USB Speakers' })];
    expect(resolveOutputDevice('USB Speakers', renamed)).toEqual({ ok: true, id: 'alsa_output.usb' });
    expect(resolveOutputDevice(' alsa_output.usb ', renamed)).toEqual({ ok: true, id: 'alsa_output.usb' });
    expect(resolveOutputDevice('', renamed)).toEqual({ ok: false, error: OUTPUT_UNAVAILABLE });
    expect(resolveOutputDevice('USB Microphone', DESKTOP)).toEqual({ ok: false, error: OUTPUT_UNAVAILABLE });
  });
});

describe('browser microphone', () => {
  const media = (...labels: string[]) => [
    { kind: 'audiooutput', label: 'MacBook Pro Microphone', deviceId: 'out' },
    ...labels.map((label, index) => ({ kind: 'audioinput', label, deviceId: `in-${index}` })),
  ];

  it.each([
    [
      'drops parenthesised parts',
      'MacBook Pro Microphone',
      media('Default', 'MacBook Pro Microphone (Built-in)'),
      'in-1',
    ],
    ['takes a containing label', 'Blue Yeti', media('Blue Yeti Analog Stereo'), 'in-0'],
    ['counts shared words', 'Jabra Evolve 20 Mono', media('Evolve 20 Stereo Headset'), 'in-0'],
    ['takes the first of equal scores', 'USB Mic', media('USB Mic', 'USB Mic'), 'in-0'],
    ['needs two shared words', 'Jabra Evolve', media('Evolve Stereo'), null],
    ['needs a configured name', '', media('USB Mic'), null],
  ])('%s', (_, configured, devices, expected) => {
    expect(matchBrowserMicrophone(configured, devices)?.deviceId ?? null).toBe(expected);
  });
});
