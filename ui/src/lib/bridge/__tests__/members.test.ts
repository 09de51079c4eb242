import { afterEach, describe, expect, it } from 'vitest';
import { fail } from '../../../testing/fake-shell';
import { ENGINE_SERVICE_UNAVAILABLE, MICROPHONE_SETTINGS_URL, SIGN_IN_REQUIRED } from '../bridge';
import type { ElectronBridge } from '../types';
import { setUp, SETTINGS } from './harness';

let tearDown = async () => {};
afterEach(() => tearDown());

// Any payload: the bridge forwards it as it is.
const payload = { a: 1, b: 'two' };
const request = payload as never;
const method = (name: string, payload?: unknown) => ({
  command: 'native_backend_request',
  args: payload === undefined ? { method: name } : { method: name, payload },
});
const command = (name: string, args: Record<string, unknown> = {}) => ({ command: name, args });

const EN_AUDIO_LABELS = {
  quality: 'Quality',
  adaptive: 'Adaptive',
  highQuality: 'High quality',
  lowLatency: 'Low latency',
  monitoring: 'Hear yourself',
};

// Member call, the call the backend receives, and (where it matters) the backend's reply and
// the member's answer.
const MEMBERS: [
  string,
  (api: ElectronBridge) => Promise<unknown>,
  { command: string; args: object },
  unknown?,
  unknown?,
][] = [
  [
    'startVoiceTransformation',
    (b) => b.startVoiceTransformation(request),
    method('voiceTransformStart', { ...payload, idToken: 'id-token' }),
  ],
  ['stopVoiceTransformation', (b) => b.stopVoiceTransformation(), method('voiceTransformStop')],
  [
    'setVoiceTransformMonitoring',
    (b) => b.setVoiceTransformMonitoring(request),
    method('voiceTransformSetMonitoring', request),
  ],
  [
    'setVoiceTransformAudioDevices',
    (b) => b.setVoiceTransformAudioDevices(request),
    method('voiceTransformSetAudioDevices', request),
  ],
  [
    'setVoiceTransformVoice',
    (b) => b.setVoiceTransformVoice(request),
    method('voiceTransformSetVoice', { ...payload, idToken: 'id-token' }),
  ],
  ['setVoiceTransformEffect', (b) => b.setVoiceTransformEffect(request), method('voiceTransformSetEffect', request)],
  ['setVoiceTransformLevels', (b) => b.setVoiceTransformLevels(request), method('voiceTransformSetLevels', request)],
  [
    'prewarmVoiceTransformation',
    (b) => b.prewarmVoiceTransformation(request),
    method('voiceTransformPrewarm', request),
  ],
  ['getVoiceTransformationStatus', (b) => b.getVoiceTransformationStatus(), method('voiceTransformGetStatus')],
  ['getVoiceTransformRuntimeInfo', (b) => b.getVoiceTransformRuntimeInfo(), method('voiceTransformGetRuntimeInfo')],
  [
    'listVoiceTransformAudioDevices',
    (b) => b.listVoiceTransformAudioDevices(),
    method('voiceTransformListAudioDevices'),
  ],
  ['getQuavoraEngineStatus', (b) => b.getQuavoraEngineStatus(), method('getQuavoraEngineStatus')],
  ['prepareQuavoraEngine', (b) => b.prepareQuavoraEngine(), method('prepareQuavoraEngine')],
  ['retryQuavoraEngineInstall', (b) => b.retryQuavoraEngineInstall(), method('retryQuavoraEngineInstall')],
  ['redownloadQuavoraEngine', (b) => b.redownloadQuavoraEngine(), method('redownloadQuavoraEngine')],
  ['getQuavoraDevelopmentModel', (b) => b.getQuavoraDevelopmentModel(), method('getQuavoraDevelopmentModel')],
  [
    'setQuavoraDevelopmentModel',
    (b) => b.setQuavoraDevelopmentModel(request),
    method('setQuavoraDevelopmentModel', request),
  ],
  ['downloadVoiceModel', (b) => b.downloadVoiceModel(request), method('downloadVoiceModel', request)],
  ['cancelVoiceModelDownload', (b) => b.cancelVoiceModelDownload(request), method('cancelVoiceModelDownload', request)],
  ['checkVoiceModel', (b) => b.checkVoiceModel(request), method('checkVoiceModel', request)],
  ['getVirtualMicStatus', (b) => b.getVirtualMicStatus(), method('getVirtualMicStatus')],
  ['installVirtualMic', (b) => b.installVirtualMic(), method('installVirtualMic')],
  ['uninstallVirtualMic', (b) => b.uninstallVirtualMic(), method('uninstallVirtualMic')],
  ['getStaticData', (b) => b.getStaticData(), method('getStaticData')],
  ['getSystemInfo', (b) => b.getSystemInfo(), method('getSystemInfo')],
  ['ensureQuavoraVcLabService', (b) => b.ensureQuavoraVcLabService(), method('ensureQuavoraVcLabService')],
  [
    'saveStore',
    (b) => b.saveStore('quavora-soundboard', '{"state":{}}'),
    command('native_save_store', { key: 'quavora-soundboard', value: '{"state":{}}' }),
  ],
  ['getAppSettings', (b) => b.getAppSettings(), command('native_get_app_settings'), SETTINGS, SETTINGS],
  [
    'setAppSettings',
    (b) => b.setAppSettings({ soundEffects: false }),
    command('native_set_app_settings', { partial: { soundEffects: false } }),
  ],
  [
    'appendPersistentLogs',
    (b) => b.appendPersistentLogs([{ timestamp: 1, level: 'info', source: 'ui', message: 'm' }]),
    command('native_append_logs', { entries: [{ timestamp: 1, level: 'info', source: 'ui', message: 'm' }] }),
  ],
  [
    'openPathDialog',
    (b) =>
      b.openPathDialog({ mode: 'openDirectory', title: 'Pick', filters: [{ name: 'Audio', extensions: ['wav'] }] }),
    command('dialog.open', {
      title: 'Pick',
      filters: [{ name: 'Audio', extensions: ['wav'] }],
      directory: true,
      multiple: false,
    }),
    '/music',
    { canceled: false, filePaths: ['/music'] },
  ],
  [
    'openPathDialog (file, cancelled)',
    (b) => b.openPathDialog({ mode: 'openFile' }),
    command('dialog.open', { directory: false, multiple: false }),
    null,
    { canceled: true, filePaths: [] },
  ],
  [
    'openExternalUrl',
    (b) => b.openExternalUrl({ url: 'https://help.example/a?b=c' }),
    command('open_external_url', { url: 'https://help.example/a?b=c' }),
    null,
    { ok: true },
  ],
  [
    'openMicrophoneSettings',
    (b) => b.openMicrophoneSettings(),
    command('open_external_url', { url: MICROPHONE_SETTINGS_URL }),
  ],
  ['showWindowForSignIn', (b) => b.showWindowForSignIn(), command('show_window_for_sign_in')],
  ['sendFrameAction CLOSE', (b) => b.sendFrameAction('CLOSE'), command('window.close')],
  ['sendFrameAction MINIMIZE', (b) => b.sendFrameAction('MINIMIZE'), command('window.minimize')],
  ['sendFrameAction other', (b) => b.sendFrameAction('MAXIMIZE'), command('window.toggle_maximize')],
  ['startDesktopAuth', (b) => b.startDesktopAuth(request), command('native_desktop_auth_start', { payload: request })],
  ['cancelDesktopAuth', (b) => b.cancelDesktopAuth(), command('native_desktop_auth_cancel'), true, { ok: true }],
  [
    'firebaseAuthFetch',
    (b) => b.firebaseAuthFetch(request),
    command('native_firebase_auth_fetch', { payload: request }),
  ],
  [
    'getMicrophoneAccessStatus',
    (b) => b.getMicrophoneAccessStatus(),
    command('get_microphone_access_status'),
    { status: 'denied' },
    'denied',
  ],
  ['requestMicrophoneAccess', (b) => b.requestMicrophoneAccess(), command('request_microphone_access')],
  ['getGpuSupport', (b) => b.getGpuSupport(), command('get_gpu_support')],
  ['setHardwareContext', (b) => b.setHardwareContext(request), command('set_hardware_context', { context: request })],
  [
    'captureError',
    (b) => b.captureError({ message: 'storage: disk_full' }),
    command('capture_frontend_error', { payload: { message: 'storage: disk_full' } }),
  ],
  [
    'stageCustomVoicePreview',
    (b) => b.stageCustomVoicePreview(new Uint8Array([82, 73, 70, 70]).subarray(1)),
    command('stage_custom_voice_preview', { bytes: [73, 70, 70] }),
    '/tmp/preview.wav',
    { path: '/tmp/preview.wav' },
  ],
  [
    'removeCustomVoicePreview',
    (b) => b.removeCustomVoicePreview('/tmp/preview.wav'),
    command('remove_custom_voice_preview', { path: '/tmp/preview.wav' }),
  ],
  [
    'setTrayVoiceOptions',
    (b) => b.setTrayVoiceOptions({ selectedVoiceId: 'v1', voices: [{ id: 'v1', name: 'Nova', image: 'x' } as never] }),
    command('set_tray_voices', { selectedVoiceId: 'v1', voices: [{ id: 'v1', name: 'Nova' }], voiceLabel: 'Voice' }),
  ],
  [
    'setTrayAudioControls',
    (b) => b.setTrayAudioControls({ qualityMode: 'low-latency', monitorEnabled: true }),
    command('set_tray_audio_controls', { qualityMode: 'low-latency', monitorEnabled: true, labels: EN_AUDIO_LABELS }),
  ],
  [
    'readCustomVoiceApiFile',
    (b) => b.readCustomVoiceApiFile('r1', 'audio'),
    command('native_api_request_file', { requestId: 'r1', kind: 'audio' }),
  ],
  [
    'replyCustomVoiceApiRequest',
    (b) => b.replyCustomVoiceApiRequest('r1', { status: 200, body: { ok: true }, requestId: 'other' } as never),
    method('customVoiceApiReply', { status: 200, body: { ok: true }, requestId: 'r1' }),
  ],
  [
    'reportApiPlayingSounds',
    (b) => b.reportApiPlayingSounds([{ id: 's1' }]),
    method('soundApiPlaying', { playing: [{ id: 's1' }] }),
  ],
];

describe('members', () => {
  it.each(MEMBERS)('%s', async (_name, call, expected, reply = { ok: true }, answer) => {
    const ctx = setUp();
    tearDown = ctx.tearDown;
    const { shell, api } = ctx;
    if (expected.command === 'native_backend_request')
      shell.method((expected.args as { method: string }).method, reply);
    else shell.command(expected.command, reply);

    const result = await call(api);

    expect(shell.calls[0]).toEqual(expected);
    if (answer !== undefined) expect(result).toEqual(answer);
  });
});

describe('failures', () => {
  it('a failing command rejects with the backend text; fire-and-forget members never reject', async () => {
    const ctx = setUp();
    tearDown = ctx.tearDown;
    const { shell, api } = ctx;
    for (const name of ['get_gpu_support', 'set_hardware_context', 'capture_frontend_error', 'native_append_logs']) {
      shell.command(name, fail('Backend is gone.'));
    }
    shell.method('voiceTransformStop', fail('Engine stopped unexpectedly.'));

    await expect(api.getGpuSupport()).rejects.toThrow('Backend is gone.');
    await expect(api.stopVoiceTransformation()).rejects.toThrow('Engine stopped unexpectedly.');
    await expect(api.setHardwareContext({} as never)).resolves.toBeUndefined();
    await expect(api.captureError({ message: 'm' })).resolves.toBeUndefined();
    await expect(api.appendPersistentLogs([])).resolves.toBeUndefined();
  });

  it('voice-changer requests that need the ID token fail without a signed-in user', async () => {
    const ctx = setUp({ identity: { idToken: async () => null, handOverToken: async () => undefined } });
    tearDown = ctx.tearDown;
    await expect(ctx.api.startVoiceTransformation({ voiceId: 'v' })).rejects.toThrow(SIGN_IN_REQUIRED);
    await expect(ctx.api.setVoiceTransformVoice({ voiceId: 'v', refWav: '' })).rejects.toThrow(SIGN_IN_REQUIRED);
    expect(ctx.shell.calls).toEqual([]);
  });

  it('links that are not http(s) are refused without a command', async () => {
    const ctx = setUp();
    tearDown = ctx.tearDown;
    for (const url of [
      'mailto:help@example.com',
      '/relative',
      'javascript:alert(1)',
      'file:///etc/passwd',
      'not a url',
    ]) {
      await expect(ctx.api.openExternalUrl({ url })).resolves.toEqual({ ok: false });
    }
    expect(ctx.shell.calls).toEqual([]);
  });

  it('release builds never hand the engine address or token to the page', async () => {
    const ctx = setUp({ release: true });
    tearDown = ctx.tearDown;
    ctx.shell.method('ensureQuavoraVcLabService', {
      ok: true,
      url: 'http://127.0.0.1:4000',
      managed: true,
      token: 'secret',
    });
    await expect(ctx.api.ensureQuavoraVcLabService()).resolves.toEqual({
      ok: false,
      url: '',
      managed: false,
      error: ENGINE_SERVICE_UNAVAILABLE,
    });
    expect(ctx.shell.calls).toEqual([]);
  });
});
