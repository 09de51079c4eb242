// The feedback prompt after a run: open for 30 s unless answered, then thanking the user for a
// moment; the answer goes to the feedback rule.
import type { StoreApi } from 'zustand/vanilla';
import type { FeedbackRule, Rating } from './feedback';
import type { FeedbackPrompt as Prompt, RunControlState } from './state';

export const FEEDBACK_OPEN_MS = 30_000;
export const FEEDBACK_THANKS_MS = 1800;

export interface FeedbackPromptControl {
  raise(prompt: Omit<Prompt, 'answered'>): void;
  answer(rating: Rating): void;
  close(): void;
  dispose(): void;
}

export function createFeedbackPrompt(
  store: StoreApi<Pick<RunControlState, 'feedback'>>,
  rule: Pick<FeedbackRule, 'answer'>,
): FeedbackPromptControl {
  let timer: ReturnType<typeof setTimeout> | undefined;

  function close(): void {
    clearTimeout(timer);
    if (store.getState().feedback) store.setState({ feedback: null });
  }

  function show(feedback: Prompt, ms: number): void {
    clearTimeout(timer);
    store.setState({ feedback });
    timer = setTimeout(close, ms);
  }

  return {
    raise: (prompt) => show({ ...prompt, answered: false }, FEEDBACK_OPEN_MS),
    answer(rating) {
      const prompt = store.getState().feedback;
      if (!prompt || prompt.answered) return;
      rule.answer({ voiceId: prompt.voiceId, rating, runId: prompt.runId, qualityMode: prompt.qualityMode });
      show({ ...prompt, answered: true }, FEEDBACK_THANKS_MS);
    },
    close,
    dispose: () => clearTimeout(timer),
  };
}
