// Where each community flow leads once its dialog's request answers: the message after
// publishing (the sound's or the board's), the protected message in place of the dialog, the
// failure text the dialog shows, or the dialog closed.
import { describe, expect, it } from 'vitest';
import type { Outcome } from '../../../components/modal/ConfirmDialog';
import type { Board } from '../../../services/soundboard/model';
import { createBoardFlows } from '../hooks/board-flows';
import type { Dialog, FlowContext } from '../hooks/flow-context';
import { createReportFlow } from '../hooks/report-flow';
import { createSoundFlows } from '../hooks/sound-flows';
import { ownSound } from './fixture';

const sound = ownSound('s', { image: 'https://cdn.example/s.webp' });
const board: Board = { id: 'b', name: 'Mine', pads: [] };

// Each flow started from its menu entry, and the action its dialog calls.
const FLOWS = {
  publishSound: ['publishSound', (context: FlowContext) => createSoundFlows(context).publishSound(sound)],
  unpublishSound: ['unpublishSound', (context: FlowContext) => createSoundFlows(context).unpublishSound(sound)],
  deleteSound: ['deleteSound', (context: FlowContext) => createSoundFlows(context).deleteSound(sound)],
  publishBoard: ['publishBoard', (context: FlowContext) => createBoardFlows(context, [board]).publishBoard(board)],
  unpublishBoard: [
    'unpublishBoard',
    (context: FlowContext) => createBoardFlows(context, [board]).unpublishBoard(board),
  ],
  reportSound: ['report', (context: FlowContext) => createReportFlow(context)({ kind: 'sound', id: 's', name: 'S' })],
  reportBoard: ['report', (context: FlowContext) => createReportFlow(context)({ kind: 'board', id: 'b' })],
} as const;

// The dialogs the flow opened, in order (null: closed).
function run(flow: keyof typeof FLOWS, result: unknown): (Dialog | null)[] {
  const [action, start] = FLOWS[flow];
  const dialogs: (Dialog | null)[] = [];
  start({
    t: (key: string) => key,
    locale: 'en',
    soundboard: { store: { getState: () => ({ ownSounds: [] }) }, catalog: { getState: () => ({ byId: {} }) } },
    actions: { [action]: async () => result },
    setDialog: (dialog: Dialog | null) => void dialogs.push(dialog),
    setNotice: () => undefined,
    setView: () => undefined,
  } as unknown as FlowContext);
  return dialogs;
}

describe('the community flows', () => {
  // failure: the text the dialog shows; after: the title of the message that follows, null when
  // the dialog closed, 'stays' when it stays open.
  it.each([
    ['publishSound', { ok: true, visibility: 'public' }, null, 'soundboard.publishLiveTitle'],
    ['publishSound', { ok: true, visibility: 'pending' }, null, 'soundboard.publishSubmittedTitle'],
    ['publishBoard', { ok: true, visibility: 'review' }, null, 'soundboard.publishBoardSubmittedTitle'],
    ['publishSound', { ok: false, code: 'sound_protected' }, null, 'soundboard.protectedTitle'],
    ['publishBoard', { ok: false, code: 'board_protected' }, null, 'soundboard.protectedBoardTitle'],
    ['unpublishSound', { ok: false, code: 'sound_protected' }, null, 'soundboard.protectedTitle'],
    ['unpublishBoard', { ok: false, code: 'board_protected' }, null, 'soundboard.protectedBoardTitle'],
    ['unpublishBoard', { ok: false, code: 'x' }, 'community.errorGeneric', 'stays'],
    ['unpublishSound', { ok: true }, null, null],
    ['deleteSound', { ok: false, code: 'x' }, 'soundboard.deleteFailed', 'stays'],
    ['deleteSound', { ok: false, code: 'sound_protected' }, null, 'soundboard.protectedTitle'],
    ['reportSound', { ok: false, code: 'sound_not_found' }, 'soundboard.reportUnavailable', 'stays'],
    ['reportBoard', { ok: false, code: 'too_many_reports' }, 'community.errorRateLimited', 'stays'],
    ['reportBoard', { ok: true }, null, 'community.reportSentTitle'],
  ] as const)('%s answering %j', async (flow, result, failure, after) => {
    const dialogs = run(flow, result);
    const [opened] = dialogs;
    const outcome: Outcome =
      opened?.kind === 'report'
        ? await opened.send('spam', '')
        : opened?.kind === 'confirm' || opened?.kind === 'publish'
          ? await opened.run()
          : { ok: false, text: 'no dialog' };
    expect(outcome).toEqual(failure === null ? { ok: true } : { ok: false, text: failure });
    const last = dialogs.length === 1 ? 'stays' : (dialogs.at(-1) ?? null);
    expect(last === 'stays' || last === null ? last : last.kind === 'message' ? last.title : last.kind).toBe(after);
  });
});
