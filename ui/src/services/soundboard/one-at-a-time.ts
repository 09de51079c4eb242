// Runs a task one at a time: a request while it runs asks for exactly one more run after it.
// Each request answers the run under way (or the one it started).
export function oneAtATime(task: () => Promise<void>): () => Promise<void> {
  let running: Promise<void> | null = null;
  let again = false;
  const request = (): Promise<void> => {
    if (running) {
      again = true;
      return running;
    }
    running = task().finally(() => {
      running = null;
      if (again) {
        again = false;
        void request();
      }
    });
    return running;
  };
  return request;
}
