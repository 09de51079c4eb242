// When to ask for feedback after a run, and the answers: at most once a day, only after runs of
// a minute or more, and for each voice again only 30 days after its last answer. The bookkeeping
// persists as `quavora-session-feedback-v1` through the store mirror.
import type { ElectronBridge } from '../../lib/bridge/types';
import { reportedByStoreWriter } from '../../lib/dropped-failures';
import { sendSessionFeedback } from '../api/user';

export const SESSION_FEEDBACK_KEY = 'quavora-session-feedback-v1';
export const MIN_RUN_MS = 60_000;
export const ASK_INTERVAL_MS = 86_400_000;
export const ANSWER_VALID_MS = 2_592_000_000;
const NEVER_ASKED = ['custom-voice-preview', 'dev-override'];

export type Rating = 1 | -1;

export interface FeedbackBook {
  lastAskedAt: number | null;
  answered: Record<string, number>;
}

const isTime = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

export function parseFeedbackBook(text: string | null): FeedbackBook {
  let value: unknown;
  try {
    value = JSON.parse(text ?? '');
  } catch {
    return { lastAskedAt: null, answered: {} };
  }
  const book = typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
  const answered = typeof book['answered'] === 'object' && book['answered'] !== null ? book['answered'] : {};
  return {
    lastAskedAt: isTime(book['lastAskedAt']) ? book['lastAskedAt'] : null,
    answered: Object.fromEntries(
      Object.entries(answered).filter((entry): entry is [string, number] => isTime(entry[1])),
    ),
  };
}

export interface FeedbackRule {
  // Whether to ask after a run of `runMs` with this voice; a yes is recorded at once.
  shouldAsk(voiceId: string, runMs: number): boolean;
  // Records the answer and sends it; a failed send only goes to the console.
  answer(feedback: { voiceId: string; rating: Rating; runId: string | null; qualityMode: string }): void;
}

export function createFeedbackRule(
  bridge: Pick<ElectronBridge, 'loadStoreSync' | 'saveStore'>,
  now: () => number = Date.now,
): FeedbackRule {
  const load = () => parseFeedbackBook(bridge.loadStoreSync(SESSION_FEEDBACK_KEY));
  const save = (book: FeedbackBook) =>
    bridge.saveStore(SESSION_FEEDBACK_KEY, JSON.stringify(book)).catch(reportedByStoreWriter);

  return {
    shouldAsk(voiceId, runMs) {
      if (NEVER_ASKED.includes(voiceId) || runMs < MIN_RUN_MS) return false;
      const book = load();
      const at = now();
      if (book.lastAskedAt !== null && at - book.lastAskedAt < ASK_INTERVAL_MS) return false;
      const answeredAt = book.answered[voiceId];
      if (answeredAt !== undefined && at - answeredAt < ANSWER_VALID_MS) return false;
      void save({ ...book, lastAskedAt: at });
      return true;
    },
    answer({ voiceId, rating, runId, qualityMode }) {
      const book = load();
      void save({ ...book, answered: { ...book.answered, [voiceId]: now() } });
      sendSessionFeedback({ voiceId, rating, runId, qualityMode }).catch((error: unknown) =>
        console.warn('[feedback]', error),
      );
    },
  };
}
