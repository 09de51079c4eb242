import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import type { ElectronBridge, LogEntry } from '../../../lib/bridge/types';
import {
  createDevOverridesStore,
  LATENCY_DEFAULTS,
  type ReferenceOverride,
} from '../../../services/dev-overrides/overrides';
import type { EngineState, VoiceChangerState } from '../../../services/voice-changer/controller';
import { DevPanel } from '../components/DevPanel';

afterEach(cleanup);

const entry = (index: number): LogEntry => ({
  timestamp: index * 1000,
  level: index % 2 ? 'warning' : 'info',
  source: 'electron',
  message: `entry ${index}`,
});
const IDLE: EngineState = { state: 'idle', message: 'Voice changer is stopped.', startedAt: null, updatedAt: 0 };

function setUp(
  options: {
    logs?: LogEntry[];
    status?: EngineState;
    bridge?: Partial<ElectronBridge>;
    reference?: ReferenceOverride | null;
  } = {},
) {
  const controller = createStore<VoiceChangerState>()(
    () =>
      ({
        logs: options.logs ?? [],
        copyLogsState: 'idle',
        status: options.status ?? IDLE,
        engineStatus: { phase: 'downloading', message: 'Downloading the voice model…' },
        copyLogs: vi.fn(async () => undefined),
        clearLogs: vi.fn(),
      }) as unknown as VoiceChangerState,
  );
  const stored = new Map<string, string>();
  const overrides = createDevOverridesStore({
    loadStoreSync: (key) => stored.get(key) ?? null,
    saveStore: async (key, value) => void stored.set(key, value),
  });
  const bridge = {
    openPathDialog: vi.fn(async () => ({ canceled: false, filePaths: ['/home/dev/speech.wav'] })),
    setAppSettings: vi.fn(async () => ({})),
    saveStore: vi.fn(async () => undefined),
    resetAppPreferences: vi.fn(async () => undefined),
    redownloadQuavoraEngine: vi.fn(async () => ({ phase: 'ready', message: '' })),
    ...options.bridge,
  } as unknown as ElectronBridge;
  const onReferenceOverrideChange = vi.fn();
  const signOut = vi.fn(async () => undefined);
  const reload = vi.fn();
  render(
    <DevPanel
      controller={controller}
      overrides={overrides}
      bridge={bridge}
      referenceOverride={options.reference ?? null}
      onReferenceOverrideChange={onReferenceOverrideChange}
      signOut={signOut}
      reload={reload}
    />,
  );
  return { controller, overrides, bridge, onReferenceOverrideChange, signOut, reload };
}

const section = (name: string) => screen.getByRole('heading', { name, level: 2 }).closest('section') as HTMLElement;

describe('event log', () => {
  it('shows the newest 500 and the oldest 50 of a long log, with the count left out', () => {
    setUp({ logs: Array.from({ length: 551 }, (_, index) => entry(index)) });
    // Plain DOM queries: role queries over 550 lines are slow in jsdom.
    const log = document.querySelector('ol.dev-log') as HTMLElement;
    const lines = [...log.querySelectorAll(':scope > li:not([role="note"])')];
    expect(lines).toHaveLength(550);
    expect(lines[0]?.textContent).toMatch(/^\[\d\d:\d\d:\d\d\] INFO \(electron\) entry 0$/);
    expect(lines[499]?.textContent).toContain('entry 499');
    expect(lines[500]?.textContent).toContain('entry 501');
    expect(lines[549]?.textContent).toContain('entry 550');
    const note = log.querySelector('[role="note"]');
    expect(note?.textContent).toBe('1 log omitted… showing newest 500 and oldest 50');
    expect(note?.previousElementSibling).toBe(lines[499]);
    expect(lines[1]?.querySelector('.dev-log-level-warning')?.textContent).toBe('WARNING');
  });

  it('offers copy and clear only with entries', () => {
    const { controller } = setUp();
    expect(screen.getByText('No logs yet. Start the voice changer to stream events.')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Copy logs' }) as HTMLButtonElement).disabled).toBe(true);
    act(() => controller.setState({ logs: [entry(1)], copyLogsState: 'copied' }));
    fireEvent.click(screen.getByRole('button', { name: 'Copied' }));
    expect(controller.getState().copyLogs).toHaveBeenCalled();
    act(() => controller.setState({ copyLogsState: 'error' }));
    expect(screen.getByRole('button', { name: 'Copy failed' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(controller.getState().clearLogs).toHaveBeenCalled();
  });
});

it('draws the breakdown from the status and dims the other parts on hover', () => {
  setUp({
    status: {
      ...IDLE,
      state: 'running',
      performance: {
        engine: 'quavora-vc',
        currentMs: 40,
        estimatedE2eLatencyMs: 150,
        rtf: 0.5,
        breakdown: { chunkMs: 40, inferenceMs: 60, deviceMs: 0 },
      },
    },
  });
  const card = section('Live performance');
  expect(within(card).getByText('quavora-vc · 40 ms emission')).toBeTruthy();
  expect(within(card).getByText('150 ms')).toBeTruthy();
  expect(within(card).getByText('0.50×').className).toContain('dev-factor-good');
  const segments = card.querySelectorAll<HTMLElement>('.dev-breakdown-segment');
  expect([...segments].map((segment) => [segment.dataset['part'], segment.style.width])).toEqual([
    ['chunkMs', `${(40 / 150) * 100}%`],
    ['inferenceMs', '40%'],
    ['other', `${(50 / 150) * 100}%`],
  ]);
  fireEvent.mouseEnter(segments[1] as HTMLElement);
  expect([...segments].map((segment) => segment.style.opacity)).toEqual(['0.35', '1', '0.35']);
  expect(within(card).getByText('Other 50 ms')).toBeTruthy();
});

describe('overrides', () => {
  it('sets the latency override, rounds typed values and resets them', () => {
    const { overrides } = setUp();
    const card = section('Latency override');
    fireEvent.click(within(card).getByRole('switch', { name: 'Latency override' }));
    expect(overrides.getState().latencyOverride).toEqual(LATENCY_DEFAULTS);
    const chunk = within(card).getByLabelText('Chunk (ms)') as HTMLInputElement;
    expect(chunk.value).toBe('40');
    fireEvent.change(chunk, { target: { value: '99.6' } });
    fireEvent.change(within(card).getByLabelText('Output margin (ms)'), { target: { value: '' } });
    expect(overrides.getState().latencyOverride).toEqual({ ...LATENCY_DEFAULTS, currentMs: 100 });
    fireEvent.blur(chunk);
    expect(chunk.value).toBe('100');
    fireEvent.click(within(card).getByRole('button', { name: 'Reset to 40 / 20 / 5 / 10 ms' }));
    expect(overrides.getState().latencyOverride).toEqual(LATENCY_DEFAULTS);
    fireEvent.click(within(card).getByRole('switch', { name: 'Latency override' }));
    expect(overrides.getState().latencyOverride).toBeNull();
    expect(within(card).queryByLabelText('Chunk (ms)')).toBeNull();
  });

  it('chooses a looped test recording', async () => {
    const { overrides, bridge } = setUp();
    const card = section('Test input');
    fireEvent.click(within(card).getByRole('switch', { name: 'Test input' }));
    expect(overrides.getState().testInputFile).toBe('');
    expect(within(card).getByPlaceholderText('No recording chosen')).toBeTruthy();
    await act(async () => fireEvent.click(within(card).getByRole('button', { name: 'Browse' })));
    expect(bridge.openPathDialog).toHaveBeenCalledWith({
      title: 'Choose a speech recording to loop',
      filters: [{ name: 'WAV audio', extensions: ['wav'] }],
    });
    expect(overrides.getState().testInputFile).toBe('/home/dev/speech.wav');
    expect((within(card).getByRole('textbox', { name: 'Test input' }) as HTMLInputElement).value).toBe(
      '/home/dev/speech.wav',
    );
  });

  it('switches presentation mode and the reference override', async () => {
    const { overrides, onReferenceOverrideChange, bridge } = setUp({ reference: { refWav: '' } });
    fireEvent.click(screen.getByRole('switch', { name: 'Presentation mode' }));
    expect(overrides.getState().presentationMode).toBe(true);
    const card = section('Reference override');
    expect(within(card).getByPlaceholderText('No reference audio selected')).toBeTruthy();
    await act(async () => fireEvent.click(within(card).getByRole('button', { name: 'Browse' })));
    expect(bridge.openPathDialog).toHaveBeenCalledWith({
      title: 'Select reference audio',
      filters: [{ name: 'Audio files', extensions: ['wav', 'flac', 'mp3', 'ogg', 'm4a'] }],
    });
    expect(onReferenceOverrideChange).toHaveBeenLastCalledWith({ refWav: '/home/dev/speech.wav' });
    fireEvent.click(within(card).getByRole('switch', { name: 'Reference override' }));
    expect(onReferenceOverrideChange).toHaveBeenLastCalledWith(null);
  });
});

describe('developer tools', () => {
  it('resets onboarding and tests the first-time experience', async () => {
    const { bridge, reload, signOut } = setUp();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Reset onboarding' })));
    expect(bridge.setAppSettings).toHaveBeenCalledWith({ onboardingCompleted: false });
    expect(reload).toHaveBeenCalled();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Test first-time experience' })));
    expect(bridge.saveStore).toHaveBeenCalledWith('quavora-onboarding-setup-state', '');
    expect(signOut).toHaveBeenCalled();
  });

  it('shows progress and failure on the button', async () => {
    let finish!: (error: Error) => void;
    setUp({ bridge: { resetAppPreferences: vi.fn(() => new Promise<void>((_, reject) => (finish = reject))) } });
    fireEvent.click(screen.getByRole('button', { name: 'Reset all settings' }));
    expect(screen.getByRole('button', { name: 'Preparing…' })).toBeTruthy();
    await act(async () => finish(new Error('Could not reset.')));
    expect(screen.getByRole('button', { name: 'Failed' })).toBeTruthy();
  });

  it('asks before deleting the engine, shows the preparation and its outcome', async () => {
    let answer!: (status: Record<string, unknown>) => void;
    const redownloadQuavoraEngine = vi.fn(() => new Promise<Record<string, unknown>>((resolve) => (answer = resolve)));
    setUp({ bridge: { redownloadQuavoraEngine } });
    const tool = screen.getByRole('button', { name: 'Delete engine & model' });
    tool.focus();
    fireEvent.click(tool);
    const dialog = screen.getByRole('alertdialog');
    expect(within(dialog).getByText('Delete the installed engine and model, then download fresh copies?')).toBeTruthy();
    expect(document.activeElement).toBe(within(dialog).getByRole('button', { name: 'Cancel' }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(redownloadQuavoraEngine).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(tool);

    fireEvent.click(tool);
    fireEvent.click(screen.getByRole('button', { name: 'Delete & redownload' }));
    expect(screen.getByRole('status').textContent).toBe('Downloading the voice model…');
    // The focus stays on the tool, which refuses presses while it runs.
    expect(document.activeElement).toBe(tool);
    expect(tool.getAttribute('aria-disabled')).toBe('true');
    await act(async () => answer({ phase: 'error', message: '' }));
    expect(screen.getByRole('alert').textContent).toBe('The engine and model could not be downloaded.');

    fireEvent.click(screen.getByRole('button', { name: 'Delete engine & model' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete & redownload' }));
    await act(async () => answer({ phase: 'ready', message: 'Native Quavora Engine 0.1.0 is ready.' }));
    expect(screen.getByRole('status').textContent).toBe('Native Quavora Engine 0.1.0 is ready.');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
