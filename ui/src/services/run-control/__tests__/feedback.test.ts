import { describe, expect, it } from 'vitest';
import {
  ANSWER_VALID_MS,
  ASK_INTERVAL_MS,
  createFeedbackRule,
  MIN_RUN_MS,
  parseFeedbackBook,
  SESSION_FEEDBACK_KEY,
} from '../feedback';

const DAY = ASK_INTERVAL_MS;

// The rule over a store of its own and a clock the test moves.
function rule(text: string | null = null) {
  const store = new Map<string, string>(text === null ? [] : [[SESSION_FEEDBACK_KEY, text]]);
  let now = 10 * ANSWER_VALID_MS;
  const bridge = {
    loadStoreSync: (key: string) => store.get(key) ?? null,
    saveStore: async (key: string, value: string) => void store.set(key, value),
  };
  return {
    feedback: createFeedbackRule(bridge, () => now),
    later: (ms: number) => (now += ms),
    answerAt: (voiceId: string, at: number) =>
      store.set(SESSION_FEEDBACK_KEY, JSON.stringify({ lastAskedAt: null, answered: { [voiceId]: now - at } })),
  };
}

describe('the feedback rule', () => {
  it('asks after runs of a minute, once a day, and never for previews or the developer override', () => {
    const { feedback, later } = rule();
    expect(feedback.shouldAsk('aria', MIN_RUN_MS - 1)).toBe(false);
    expect(feedback.shouldAsk('dev-override', MIN_RUN_MS)).toBe(false);
    expect(feedback.shouldAsk('custom-voice-preview', MIN_RUN_MS)).toBe(false);
    expect(feedback.shouldAsk('aria', MIN_RUN_MS)).toBe(true);
    later(DAY - 1);
    expect(feedback.shouldAsk('bram', MIN_RUN_MS)).toBe(false);
    later(1);
    expect(feedback.shouldAsk('bram', MIN_RUN_MS)).toBe(true);
  });

  it.each([
    ['answered yesterday', DAY, false],
    ['answered 29 days ago', ANSWER_VALID_MS - DAY, false],
    ['answered 30 days ago', ANSWER_VALID_MS, true],
  ])('a voice %s is asked about: %s', (_case, ago, asked) => {
    const { feedback, answerAt } = rule();
    answerAt('aria', ago);
    expect(feedback.shouldAsk('aria', MIN_RUN_MS)).toBe(asked);
  });

  it('reads what it can of the stored bookkeeping', () => {
    expect(parseFeedbackBook('{not json')).toEqual({ lastAskedAt: null, answered: {} });
    expect(
      parseFeedbackBook(JSON.stringify({ lastAskedAt: '5', answered: { aria: 7, bram: 'x', nova: null } })),
    ).toEqual({
      lastAskedAt: null,
      answered: { aria: 7 },
    });
  });
});
