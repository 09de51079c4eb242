import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CONVERTER_LIMITS, createMediaConversion, type LoadConverter } from '../../../services/custom-voices/media';
import { fakeLoader } from '../../../testing/fake-converter';
import CustomVoiceDialog from '../CustomVoiceDialog';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

// The dialog over the page's real conversion, with fake converters (from `loader`, when given);
// a run may take `timeoutMs`.
function renderDialog(timeoutMs = CONVERTER_LIMITS.execFloorMs, loader?: LoadConverter) {
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => undefined);
  vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => undefined);
  const { load, loaded } = fakeLoader();
  const convert = createMediaConversion(loader ?? load, {
    ...CONVERTER_LIMITS,
    execFloorMs: timeoutMs,
    execMsPerMiB: 0,
  });
  render(
    <CustomVoiceDialog
      inputDeviceName="Microphone"
      refreshLibrary={async () => undefined}
      selectVoice={async () => null}
      onClose={() => undefined}
      openExternalUrl={() => undefined}
      flowDeps={{
        convert,
        prepare: async () => ({ wav: new Blob(['wav']), checksum: 'c'.repeat(64), durationMs: 8_000 }),
        objectUrl: { create: () => 'blob:sample', revoke: () => undefined },
      }}
    />,
  );
  return loaded;
}

function choose(name: string, size?: number) {
  const file = new File(['media'], name);
  if (size !== undefined) Object.defineProperty(file, 'size', { value: size });
  // jsdom's files cannot be read.
  Object.defineProperty(file, 'arrayBuffer', { value: async () => new ArrayBuffer(5) });
  fireEvent.change(screen.getByTestId('custom-voice-file'), { target: { files: [file] } });
}

// A first file made into a sample, then a second whose run never ends.
async function convertingAfterSample(loaded: ReturnType<typeof renderDialog>) {
  choose('talk.mp3');
  await screen.findByText('talk.mp3');
  loaded[0]!.run.hang = true;
  choose('long.wav');
  await screen.findByText('Converting…');
  await waitFor(() => expect(loaded[0]!.runs).toHaveLength(2));
}

describe('a conversion in the custom-voice dialog', () => {
  it.each([
    ['Cancel', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
    ['Escape', () => fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' })],
  ])('is stopped by %s: the worker ends, the earlier sample stays, the next file loads anew', async (_, cancel) => {
    const loaded = renderDialog();
    await convertingAfterSample(loaded);

    cancel();
    expect(loaded[0]!.terminated).toBe(true);
    expect(screen.queryByText('Converting…')).toBeNull();
    expect(screen.getByText('talk.mp3')).toBeTruthy();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(screen.getByRole('button', { name: 'Continue' })).toHaveProperty('disabled', false);

    choose('again.mp3');
    await screen.findByText('again.mp3');
    expect(loaded).toHaveLength(2);
  });

  it.each([
    ['an unsupported file', 'odd.xyz', undefined, "This file format isn't supported. Try another audio or video file."],
    ['a file over 256 MiB', 'huge.wav', 257 * 1024 * 1024, 'This file is too large. Choose a file under 256 MB.'],
  ])('refuses %s and keeps the sample accepted before it', async (_, name, size, text) => {
    const loaded = renderDialog();
    choose('talk.mp3');
    await screen.findByText('talk.mp3');
    loaded[0]!.run.status = 1;
    choose(name, size);
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(screen.getByText('talk.mp3')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Continue' })).toHaveProperty('disabled', false);
  });

  it('that outlasts its time-out ends the worker and says so', async () => {
    const loaded = renderDialog(50);
    await convertingAfterSample(loaded);

    expect((await screen.findByRole('alert')).textContent).toBe(
      'This file took too long to convert. Try a shorter file.',
    );
    expect(loaded[0]!.terminated).toBe(true);
    choose('again.mp3');
    await screen.findByText('again.mp3');
    expect(loaded).toHaveLength(2);
  });

  it("whose converter never loads is ended at the load's bound and says something went wrong", async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const signals: AbortSignal[] = [];
    const { load, loaded } = fakeLoader();
    renderDialog(undefined, (signal) => {
      signals.push(signal);
      return signals.length === 1 ? new Promise(() => undefined) : load();
    });
    choose('talk.mp3');
    await act(() => vi.advanceTimersByTimeAsync(CONVERTER_LIMITS.loadMs - 1));
    expect(screen.getByText('Converting…')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(signals[0]!.aborted).toBe(true);
    expect(screen.getByRole('alert').textContent).toBe('Something went wrong. Please try again.');

    choose('again.mp3');
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText('again.mp3')).toBeTruthy();
    expect(loaded).toHaveLength(1);
  });
});
