// Which desktop the pages run on, read once from the webview's user agent. Tests (and a page
// that knows better) set it with `overridePlatform`.
export type Platform = 'mac' | 'windows' | 'linux';

export function platformFromUserAgent(userAgent: string): Platform {
  if (/Windows/i.test(userAgent)) return 'windows';
  if (/Macintosh|Mac OS X/i.test(userAgent)) return 'mac';
  return 'linux';
}

let detected: Platform | undefined;
let override: Platform | undefined;

export function currentPlatform(): Platform {
  if (override) return override;
  detected ??= platformFromUserAgent(typeof navigator === 'undefined' ? '' : navigator.userAgent);
  return detected;
}

export function overridePlatform(platform: Platform | undefined): void {
  override = platform;
}

// The modifier an accelerator's `CommandOrControl` stands for: Command on macOS, Control on the
// other desktops.
export function commandOrControl(platform: Platform = currentPlatform()): 'Super' | 'Control' {
  return platform === 'mac' ? 'Super' : 'Control';
}
