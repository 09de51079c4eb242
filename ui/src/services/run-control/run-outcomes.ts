// What a run's status changes set off: the startup trace's end, the analytics of activations,
// failed starts and stops, the feedback prompt after a run, and the chimes.
import type { Analytics } from '../analytics/client';
import type { EngineState } from '../voice-changer/controller';
import { startFailureCode } from '../voice-changer/failures';
import type { ChimePlayer } from './chimes';
import type { FeedbackRule } from './feedback';
import type { FeedbackPromptControl } from './feedback-prompt';
import type { Clock, Trace, TraceOutcome } from './trace';

// The start under way: its trace (until it ends) and what was asked for.
export interface Startup {
  trace: Trace | undefined;
  request: { voiceId: string; requestedAt: number } | null;
}

// A trace ends once; an ended one is dropped.
export function endStartupTrace(startup: Startup, outcome: TraceOutcome): void {
  startup.trace?.end(outcome);
  startup.trace = undefined;
}

export interface RunOutcomesOptions {
  startup: Startup;
  analytics: Pick<Analytics, 'trackEvent' | 'markFirstVoiceChange'>;
  clock: Clock;
  selected(): string;
  qualityMode(): string;
  feedbackRule: Pick<FeedbackRule, 'shouldAsk'>;
  feedback: Pick<FeedbackPromptControl, 'raise' | 'close'>;
  chimes: Pick<ChimePlayer, 'request'>;
}

export function createRunOutcomes(options: RunOutcomesOptions): (next: EngineState, previous: EngineState) => void {
  const { startup, analytics, clock, feedbackRule, feedback, chimes } = options;
  let runStartedAt: number | null = null;
  let runId: string | null = null;
  let hadRun = false;

  return function onRunStatus(next, previous) {
    const changed = next.state !== previous.state;
    const failedStart = next.state === 'error' && startup.request !== null && runStartedAt === null;
    if (!changed && !failedStart) return;
    const now = clock.wall();
    const selected = options.selected();

    if (changed && next.state === 'starting') feedback.close();
    if (changed && next.state === 'running') {
      const startupMs = startup.trace
        ? startup.trace.elapsedMs()
        : startup.request
          ? now - startup.request.requestedAt
          : 0;
      endStartupTrace(startup, 'success');
      runStartedAt = now;
      runId = typeof next.runId === 'string' ? next.runId : null;
      analytics.trackEvent('voice_changer_activated', {
        voice_id: startup.request?.voiceId || selected || 'unknown',
        startup_duration_ms: startupMs,
      });
      analytics.markFirstVoiceChange();
    }
    if ((changed && previous.state === 'starting' && next.state === 'error') || failedStart) {
      endStartupTrace(startup, 'failure');
      const voiceId = startup.request?.voiceId ?? 'unknown';
      startup.request = null;
      analytics.trackEvent('voice_changer_start_failed', {
        voice_id: voiceId,
        error: next.message.slice(0, 100),
        error_code: startFailureCode(next.message),
      });
    }
    if (changed && previous.state === 'starting' && (next.state === 'idle' || next.state === 'stopping')) {
      endStartupTrace(startup, 'cancelled');
      startup.request = null;
    }
    if (changed && previous.state === 'running') {
      const started = runStartedAt;
      analytics.trackEvent('voice_changer_stopped', {
        voice_id: startup.request?.voiceId || selected || 'unknown',
        duration_seconds: started === null ? 0 : Math.round((now - started) / 1000),
        reason: next.state === 'error' ? 'error' : 'user',
      });
      startup.request = null;
      runStartedAt = null;
      if (
        next.state !== 'error' &&
        selected !== '' &&
        started !== null &&
        feedbackRule.shouldAsk(selected, now - started)
      ) {
        feedback.raise({ voiceId: selected, runId, qualityMode: options.qualityMode() });
      }
    }

    if (!changed) return;
    if (next.state === 'running') {
      hadRun = true;
      chimes.request('activated');
    } else if (hadRun && (next.state === 'idle' || next.state === 'error')) {
      chimes.request('deactivated');
    }
  };
}
