import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CLOSE_REQUESTED_EVENT } from '../../../lib/shell/desktop';
import { FakeShell } from '../../../testing/fake-shell';
import CustomVoiceDialog from '../CustomVoiceDialog';

const GUARD = 'window.set_close_guard';
const ANSWER = 'window.answer_close';

let shell: FakeShell;
let uninstall: () => void;

beforeEach(() => {
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => undefined);
  vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => undefined);
  shell = new FakeShell({ commands: { [GUARD]: null, [ANSWER]: null } });
  uninstall = shell.install();
});

afterEach(() => {
  cleanup();
  uninstall();
  vi.restoreAllMocks();
});

function renderDialog() {
  const onClose = vi.fn();
  const view = render(
    <CustomVoiceDialog
      inputDeviceName="Microphone"
      refreshLibrary={async () => undefined}
      selectVoice={async () => null}
      onClose={onClose}
      openExternalUrl={() => undefined}
      flowDeps={{
        convert: async () => new ArrayBuffer(8),
        prepare: async () => ({ wav: new Blob(['wav']), checksum: 'c'.repeat(64), durationMs: 8_000 }),
        objectUrl: { create: () => 'blob:sample', revoke: () => undefined },
      }}
    />,
  );
  return { onClose, ...view };
}

async function chooseSample() {
  const input = screen.getByTestId('custom-voice-file');
  fireEvent.change(input, { target: { files: [new File(['media'], 'talk.mp3')] } });
  await waitFor(() => expect(shell.callsOf(GUARD)).toEqual([{ guarded: true }]));
}

// The page's answers to the shell's close requests, in order.
const answers = () => shell.callsOf(ANSWER).map((args) => args['answer']);

function closeWindow() {
  act(() => shell.emit(CLOSE_REQUESTED_EVENT));
}

describe('closing the window while the custom-voice dialog is open', () => {
  it('lets the window close at once when nothing was entered', async () => {
    const { onClose } = renderDialog();
    await waitFor(() => expect(shell.listenerCount(CLOSE_REQUESTED_EVENT)).toBe(1));
    closeWindow();
    await waitFor(() => expect(answers()).toEqual(['close']));
    expect(shell.callsOf(GUARD)).toEqual([]);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    ['Keep editing', 'keep', false],
    ['Discard', 'close', true],
  ])('asks Cancel\'s question over a chosen sample; "%s" answers %s', async (button, answer, discarded) => {
    const { onClose } = renderDialog();
    await chooseSample();
    closeWindow();
    const question = screen.getByRole('alertdialog', { name: 'Discard this voice?' });
    expect(question.contains(document.activeElement)).toBe(true);
    await waitFor(() => expect(answers()).toEqual(['asking']));

    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(answers()).toEqual(['asking', answer]));
    if (discarded) {
      expect(onClose).toHaveBeenCalledWith(null);
    } else {
      expect(screen.queryByRole('alertdialog')).toBeNull();
      expect(screen.getByText('talk.mp3')).toBeTruthy(); // the sample is still there
      expect(onClose).not.toHaveBeenCalled();
    }
  });

  it("answers nothing for Cancel's own question, and keeps the window when it goes with a close open", async () => {
    const { onClose, unmount } = renderDialog();
    await chooseSample();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.click(screen.getByRole('button', { name: 'Keep editing' }));
    expect(answers()).toEqual([]);

    closeWindow();
    await waitFor(() => expect(answers()).toEqual(['asking']));
    // A second close while the question is on screen is taken up again.
    closeWindow();
    await waitFor(() => expect(answers()).toEqual(['asking', 'asking']));
    unmount();
    await waitFor(() => expect(answers()).toEqual(['asking', 'asking', 'keep']));
    expect(shell.callsOf(GUARD)).toEqual([{ guarded: true }, { guarded: false }]);
    expect(shell.listenerCount(CLOSE_REQUESTED_EVENT)).toBe(0);
    expect(onClose).not.toHaveBeenCalled();
  });
});
