// The desktop application's update manifests on the content delivery network,
// /live/update/v2/<platform>/latest.json. They name the version of this tree's application, so a
// check finds nothing newer, until the control route offers another version.
import { readFileSync } from 'node:fs';

const MANIFEST = /^\/live\/update\/v2\/(macos|linux)\/latest\.json$/;
const VERSION = /^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?$/;

const applicationVersion = () => JSON.parse(readFileSync(new URL('../../ui/package.json', import.meta.url), 'utf8')).version;

export class UpdateManifests {
  constructor() {
    this.running = applicationVersion();
    this.offered = null;
  }

  // The manifest at `path`, or nothing when the path names none.
  manifest(path, now) {
    if (!MANIFEST.test(path)) return undefined;
    return { version: this.offered ?? this.running, notes: 'Stand-in release.', pub_date: new Date(now).toISOString() };
  }

  // {version}: the version the manifests offer from now on; null or absent: the running one again.
  offer(body) {
    const version = body?.version ?? null;
    if (version !== null && (typeof version !== 'string' || !VERSION.test(version))) throw new Error('version must be a release version or null');
    this.offered = version;
    return { version: this.offered ?? this.running };
  }
}
