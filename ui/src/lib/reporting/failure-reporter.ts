// Operational failures of the pages go to the backend's error reporting through one reporter:
// rate-limited per source and code, never throwing.
export type Diagnostics = Record<string, string | number | boolean | null>;

// Operational failures carry source, code, diagnostics and detail; render failures the stack
// and the component stack.
export interface FrontendErrorReport {
  message: string;
  source?: string;
  code?: string;
  diagnostics?: Diagnostics;
  detail?: string;
  stack?: string;
  componentStack?: string;
}

export interface FailureReporter {
  report(source: string, code: string, diagnostics?: Diagnostics, rateLimitMs?: number, error?: unknown): void;
  classify(error: unknown, fallback?: string): string;
}

const DETAIL_LIMIT = 2000;
const RENDER_MESSAGE_LIMIT = 4000;
const RENDER_STACK_LIMIT = 16000;

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

const CLASSES: [RegExp, string][] = [
  [/os error (?:112|28)(?!\d)|disk space|no space|quotaexceeded/, 'disk_full'],
  [/checksum|integrity|signature/, 'integrity_failed'],
  [/timed? ?out/, 'timeout'],
  [/network|fetch|offline|connection|error sending request/, 'network_failed'],
];

export function classifyError(error: unknown, fallback = 'operation_failed'): string {
  const text = errorText(error).toLowerCase();
  return CLASSES.find(([pattern]) => pattern.test(text))?.[1] ?? fallback;
}

// `capture` answers the sender of reports, or nothing while there is none.
export function createFailureReporter(
  capture: () => ((report: FrontendErrorReport) => unknown) | undefined,
  now: () => number = Date.now,
): FailureReporter {
  const lastSent = new Map<string, number>();
  return {
    report(source, code, diagnostics = {}, rateLimitMs = 0, error) {
      try {
        const send = capture();
        if (!send) return;
        const key = `${source}:${code}`;
        const last = lastSent.get(key);
        const at = now();
        if (rateLimitMs > 0 && last !== undefined && last <= at && at - last < rateLimitMs) return;
        const report: FrontendErrorReport = { message: `${source}: ${code}`, source, code, diagnostics };
        if (error !== undefined) report.detail = errorText(error).slice(0, DETAIL_LIMIT);
        // A report that cannot be sent has nowhere else to go.
        void Promise.resolve(send(report)).catch(() => undefined);
        if (rateLimitMs > 0) lastSent.set(key, at);
      } catch {
        // A reporter that fails must not add a failure of its own.
      }
    },
    classify: classifyError,
  };
}

function pageCapture(): ((report: FrontendErrorReport) => unknown) | undefined {
  const bridge = typeof window === 'undefined' ? undefined : window.electron;
  return bridge?.captureError ? (report) => bridge.captureError(report) : undefined;
}

// The page's reporter: reports go out through the bridge's `captureError`.
export const failureReporter = createFailureReporter(pageCapture);

// A render error caught by the application's error boundary: message, stack and component
// stack, each cut to its limit. Never throws.
export function captureRenderError(
  error: unknown,
  componentStack: string | null | undefined,
  capture: () => ((report: FrontendErrorReport) => unknown) | undefined = pageCapture,
): void {
  try {
    const send = capture();
    if (!send) return;
    const report: FrontendErrorReport = { message: errorText(error).slice(0, RENDER_MESSAGE_LIMIT) };
    if (error instanceof Error && error.stack) report.stack = error.stack.slice(0, RENDER_STACK_LIMIT);
    if (componentStack) report.componentStack = componentStack.slice(0, RENDER_STACK_LIMIT);
    // As for operational reports.
    void Promise.resolve(send(report)).catch(() => undefined);
  } catch {
    // As for operational reports.
  }
}
