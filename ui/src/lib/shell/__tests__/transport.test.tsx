import { render, screen } from '@testing-library/react';
import { useEffect, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeShell, fail } from '../../../testing/fake-shell';
import { CommandError, SHELL_UNAVAILABLE, backendRequest, inDesktopShell, invoke, listen } from '../transport';

describe('shell transport over the FakeShell', () => {
  let shell: FakeShell;
  let uninstall: () => void;
  beforeEach(() => {
    shell = new FakeShell();
    uninstall = shell.install();
  });
  afterEach(() => uninstall());

  it('answers commands from the script and records each call', async () => {
    const bytes = new Uint8Array([1, 2, 3]).buffer;
    shell
      .command('set_tray_visible', null)
      .command('native_export_logs', (args: Record<string, unknown>) => args['filePath'] === '/tmp/logs.txt')
      .command('native_api_request_file', async () => bytes);

    expect(inDesktopShell()).toBe(true);
    expect(await invoke('set_tray_visible', { visible: true })).toBeNull();
    expect(await invoke('native_export_logs', { filePath: '/tmp/logs.txt' })).toBe(true);
    expect(await invoke('native_api_request_file', { requestId: 'r1', kind: 'audio' })).toBe(bytes);
    expect(shell.calls).toEqual([
      { command: 'set_tray_visible', args: { visible: true } },
      { command: 'native_export_logs', args: { filePath: '/tmp/logs.txt' } },
      { command: 'native_api_request_file', args: { requestId: 'r1', kind: 'audio' } },
    ]);
  });

  it('carries backend methods in native_backend_request, leaving an absent payload absent', async () => {
    shell
      .method('getStaticData', { os: 'linux' })
      .method('setStatisticsEnabled', (payload: unknown) => payload ?? 'none');

    expect(await backendRequest('getStaticData')).toEqual({ os: 'linux' });
    expect(await backendRequest('setStatisticsEnabled', { enabled: true })).toEqual({ enabled: true });
    expect(await backendRequest('setStatisticsEnabled', null)).toBe('none');
    expect(shell.callsOf('native_backend_request')).toEqual([
      { method: 'getStaticData' },
      { method: 'setStatisticsEnabled', payload: { enabled: true } },
      { method: 'setStatisticsEnabled', payload: null },
    ]);
    expect(shell.methodCalls('setStatisticsEnabled')).toEqual([{ enabled: true }, null]);
  });

  it.each([
    [
      'a scripted failure',
      () => invoke('open_external_url', { url: 'ftp://x' }),
      'open_external_url',
      'Opening the ftp URL scheme is not allowed.',
    ],
    [
      'a failing method',
      () => backendRequest('voiceTransformStop'),
      'native_backend_request',
      'Engine stopped unexpectedly.',
    ],
    [
      'an unknown method',
      () => backendRequest('getstaticdata'),
      'native_backend_request',
      'Unsupported native backend method: getstaticdata',
    ],
  ])('rejects %s with the backend text', async (_case, call, command, text) => {
    shell
      .command('open_external_url', fail('Opening the ftp URL scheme is not allowed.'))
      .method('voiceTransformStop', async () => Promise.reject('Engine stopped unexpectedly.'));
    const error = await call().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CommandError);
    expect(error).toMatchObject({ command, message: text });
  });

  it('delivers events to listeners until they unlisten', async () => {
    const seen: unknown[] = [];
    const unlisten = await listen('tray-voice-selected', (payload) => seen.push(payload));
    await listen('tray-voice-selected', () => {
      throw new Error('listener failed');
    });
    expect(() => shell.emit('tray-voice-selected', 'voice-1')).toThrow('listener failed');
    unlisten();
    expect(() => shell.emit('tray-voice-selected', 'voice-2')).toThrow('listener failed');
    expect(seen).toEqual(['voice-1']);
    expect(shell.listenerCount('tray-voice-selected')).toBe(1);
  });

  it('lets a rendered page call a command and show its value', async () => {
    shell.command('get_microphone_access_status', { status: 'granted' });
    function Status() {
      const [status, setStatus] = useState('…');
      useEffect(() => {
        void invoke<{ status: string }>('get_microphone_access_status').then((answer) => setStatus(answer.status));
      }, []);
      return <p>Microphone: {status}</p>;
    }
    render(<Status />);
    expect(await screen.findByText('Microphone: granted')).toBeTruthy();
  });
});

describe('shell transport outside the desktop shell', () => {
  it('fails commands and listeners with one clear text', async () => {
    expect(inDesktopShell()).toBe(false);
    await expect(invoke('get_gpu_support')).rejects.toMatchObject({
      command: 'get_gpu_support',
      message: SHELL_UNAVAILABLE,
    });
    await expect(listen('toggle-voice-changer', () => undefined)).rejects.toThrow(SHELL_UNAVAILABLE);
  });
});
