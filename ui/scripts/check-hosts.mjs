// The shipped page set talks to production hosts only: no file of dist/ names a host of the test
// deployment, an address under a reserved test domain, or a loopback service address with a
// port. (The meta policy's "http://127.0.0.1:*" sources are the local control API's.) Given a
// file instead of a folder (the built quavora-live), its bytes are held to the same rules.
// Run from ui/: node scripts/check-hosts.mjs [dist | file]
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

const root = process.argv[2] ?? 'dist';
const test = JSON.parse(readFileSync(new URL('../deploy/test.json', import.meta.url), 'utf8'));

// Every host name of the test deployment description.
const testHosts = new Set();
(function collect(value) {
  if (typeof value === 'string' && /^[a-z0-9.-]+\.[a-z]+$/.test(value)) testHosts.add(value);
  else if (typeof value === 'object' && value !== null) Object.values(value).forEach(collect);
})({ ...test, updater: undefined, measurement: undefined });

// The development server's addresses are part of the generated context (development builds load
// the pages from there); the shipped binary holds them without ever reaching them.
const context = JSON.parse(readFileSync(new URL('../deploy/context.json', import.meta.url), 'utf8'));
const developmentServer = new Set([context.development.url, ...context.development.connectSources]);

const TEST_ADDRESS = /https?:\/\/[^\s"'`/\0]*\.(?:test|example|invalid)(?=[/:"'`\s\0]|$)/gi;
const LOOPBACK_SERVICE = /https?:\/\/(?:127(?:\.\d+){3}|localhost|\[::1\]):\d+/gi;

const binary = statSync(root).isFile();
const files = binary
  ? [root]
  : readdirSync(root, { recursive: true, withFileTypes: true })
      .filter((entry) => entry.isFile() && /\.(html|js|css|json)$/.test(entry.name))
      .map((entry) => join(entry.parentPath ?? entry.path, entry.name));
const problems = files.length === 0 ? [`${root} holds no page files`] : [];
for (const file of files) {
  const content = readFileSync(file, binary ? 'latin1' : 'utf8');
  for (const host of testHosts) if (content.includes(host)) problems.push(`${file}: test host ${host}`);
  for (const match of content.match(TEST_ADDRESS) ?? []) problems.push(`${file}: test address ${match}`);
  for (const match of content.match(LOOPBACK_SERVICE) ?? []) {
    if (!developmentServer.has(match)) problems.push(`${file}: loopback service ${match}`);
  }
}

if (problems.length > 0) {
  console.error(`production hosts: ${problems.length} problem(s)\n${[...new Set(problems)].join('\n')}`);
  process.exit(1);
}
console.log(
  binary
    ? `production hosts: ${root} names no test or loopback service host`
    : `production hosts: the ${files.length} files of ${root}/ name no test or loopback service host`,
);
