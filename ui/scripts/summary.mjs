// Prints one "N passed, N failed" line over the interface's suites: the checks named on the
// command line (name=exit-status), the Vitest tests and the Playwright tests (from their JSON
// reports). A suite that left no report counts as one failure. Exits 1 when anything failed.
import { readFileSync } from 'node:fs';

const report = (file) => {
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    return undefined;
  }
};

let passed = 0;
let failed = 0;
let skipped = 0;
for (const arg of process.argv.slice(2)) {
  const [name, status] = arg.split('=');
  if (status === '0') passed += 1;
  else {
    failed += 1;
    console.log(`failed: ${name}`);
  }
}

const vitest = report('test-results/vitest.json');
if (vitest) {
  passed += vitest.numPassedTests;
  failed += vitest.numFailedTests || (vitest.success ? 0 : 1);
  skipped += vitest.numPendingTests + vitest.numTodoTests;
} else {
  failed += 1;
  console.log('failed: vitest left no report');
}

const playwright = report('test-results/playwright.json');
if (playwright) {
  const { expected, unexpected, flaky, skipped: notRun } = playwright.stats;
  passed += expected + flaky;
  failed += unexpected || (playwright.errors?.length ? 1 : 0);
  skipped += notRun;
} else {
  failed += 1;
  console.log('failed: playwright left no report');
}

console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ''}`);
process.exit(failed ? 1 : 0);
