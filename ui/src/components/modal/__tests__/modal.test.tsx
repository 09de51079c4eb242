// The modal dialog's focus rules: in on opening, Tab kept inside, Escape asks to close, back to
// the opener after Escape or a choice, else to the element the screen names; a control disabled
// while the dialog works hands the focus to the dialog. And the confirmation built on it.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { ConfirmDialog, type Outcome } from '../ConfirmDialog';
import { Modal, ModalFocusFallback } from '../Modal';

afterEach(cleanup);

const focused = () => document.activeElement;
const press = (key: string, shiftKey = false) => fireEvent.keyDown(focused()!, { key, shiftKey });

// A screen with a button that opens the dialog and, when asked, goes away with it.
function Screen({ removeOpener = false, busy = false }: { removeOpener?: boolean; busy?: boolean }) {
  const [open, setOpen] = useState(false);
  const [opener, setOpener] = useState(true);
  const close = () => {
    setOpen(false);
    if (removeOpener) setOpener(false);
  };
  return (
    <ModalFocusFallback.Provider value={() => document.getElementById('fallback')}>
      <button id="fallback">Fallback</button>
      {opener && <button onClick={() => setOpen(true)}>Open</button>}
      {open && (
        <Modal title="Question" onClose={close} closeLabel="Close">
          <input aria-label="Name" />
          <button disabled={busy}>Work</button>
          <button onClick={close}>Done</button>
        </Modal>
      )}
    </ModalFocusFallback.Provider>
  );
}

function openFrom(name = 'Open') {
  const opener = screen.getByRole('button', { name });
  opener.focus();
  fireEvent.click(opener);
  return opener;
}

describe('the modal dialog', () => {
  it('takes the focus in, keeps Tab inside, and gives it back after Escape and after a choice', () => {
    render(<Screen />);
    for (const close of [() => press('Escape'), () => fireEvent.click(screen.getByRole('button', { name: 'Done' }))]) {
      const opener = openFrom();
      const first = screen.getByRole('button', { name: 'Close' });
      const last = screen.getByRole('button', { name: 'Done' });
      expect(focused()).toBe(first);
      press('Tab', true);
      expect(focused()).toBe(last);
      press('Tab');
      expect(focused()).toBe(first);
      act(() => {
        close();
      });
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(focused()).toBe(opener);
    }
  });

  it('gives the focus to the element the screen names when the opener is gone', () => {
    render(<Screen removeOpener />);
    openFrom();
    press('Escape');
    expect(focused()).toBe(screen.getByRole('button', { name: 'Fallback' }));
  });

  it('hands the focus to the dialog when the focused control gets disabled, and keeps keys working', () => {
    const view = render(<Screen />);
    openFrom();
    screen.getByRole('button', { name: 'Work' }).focus();
    view.rerender(<Screen busy />);
    expect(focused()).toBe(screen.getByRole('dialog'));
    press('Tab');
    expect(focused()).toBe(screen.getByRole('button', { name: 'Close' }));
    screen.getByRole('dialog').focus();
    press('Tab', true);
    expect(focused()).toBe(screen.getByRole('button', { name: 'Done' }));
    press('Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('the confirmation', () => {
  function Confirming({ answer }: { answer: () => Promise<Outcome> }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button onClick={() => setOpen(true)}>Delete</button>
        {open && (
          <ConfirmDialog
            title="Delete it?"
            body="It goes for good."
            confirm="Delete for good"
            danger
            onConfirm={answer}
            onCancel={() => setOpen(false)}
          />
        )}
      </>
    );
  }

  it('starts on Cancel, cannot be dismissed while it works, and shows why it failed', async () => {
    let settle!: (outcome: Outcome) => void;
    render(<Confirming answer={() => new Promise((resolve) => (settle = resolve))} />);
    const opener = openFrom('Delete');
    expect(screen.getByRole('alertdialog', { name: 'Delete it?', description: 'It goes for good.' })).toBeTruthy();
    expect(focused()).toBe(screen.getByRole('button', { name: 'Cancel' }));

    fireEvent.click(screen.getByRole('button', { name: 'Delete for good' }));
    press('Escape');
    expect(screen.getByRole('alertdialog')).toBeTruthy();
    await act(async () => settle({ ok: false, text: 'It is protected.' }));
    expect(screen.getByRole('alert').textContent).toBe('It is protected.');

    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(focused()).toBe(opener);
  });
});
