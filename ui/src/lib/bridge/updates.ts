// Update checks, downloads and installation through the shell's updater: a background check
// 10 s after start and then hourly, interactive checks from the menu and the settings, the
// install now or on quit. On Linux nothing is downloaded or installed: a newer version is
// offered with the download page, opened in the browser.
import { APP_VERSION } from '../../config/app';
import { DOWNLOAD_URL } from '../../config/site';
import { currentPlatform } from '../platform/platform';
import type { FailureReporter } from '../reporting/failure-reporter';
import { desktop, type AvailableUpdate } from '../shell/desktop';
import { invoke } from '../shell/transport';
import { fillVersion, type TrayTexts } from './tray-texts';

export interface AutoUpdateStatus {
  // "available": found, to be had from the download page (Linux).
  state: 'downloading' | 'ready' | 'available';
  version: string;
  progress?: number;
  // No browser opened the download page: the pages offer its address to copy.
  pageNotOpened?: boolean;
}

export const FIRST_CHECK_DELAY_MS = 10_000;
export const CHECK_INTERVAL_MS = 3_600_000;

export class UpdateGlue {
  private downloaded: AvailableUpdate | null = null;
  private inFlight: Promise<void> | null = null;
  private scheduled = false;

  constructor(
    // The dialogs' texts in the interface language, once its table is at hand.
    private readonly texts: () => Promise<TrayTexts>,
    private readonly publish: (status: AutoUpdateStatus) => void,
    private readonly reporter: FailureReporter,
  ) {}

  schedule(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    setTimeout(() => {
      void this.check(false);
      setInterval(() => void this.check(false), CHECK_INTERVAL_MS);
    }, FIRST_CHECK_DELAY_MS);
  }

  // Never fails: failures are reported and, for an interactive check, shown.
  async check(interactive: boolean): Promise<void> {
    if (this.downloaded) {
      if (interactive) await this.offerInstall();
      return;
    }
    if (!this.inFlight) {
      this.inFlight = this.checkAndDownload(interactive).finally(() => {
        this.inFlight = null;
      });
    }
    return this.inFlight;
  }

  async installNow(): Promise<void> {
    if (!this.downloaded) {
      await this.check(true);
      if (!this.downloaded) return;
    }
    let phase = 'install';
    try {
      await desktop.installUpdate();
      phase = 'relaunch';
      await desktop.restart();
    } catch (error) {
      this.reporter.report('app-update', `${phase}_${this.reporter.classify(error)}`, {}, 60_000, error);
      throw error;
    }
  }

  // The user quits while an update waits: install it if one is downloaded, then quit either way.
  async installOnQuit(): Promise<void> {
    try {
      if (this.downloaded) {
        await invoke('prepare_update_install');
        await desktop.installUpdate();
      }
    } catch (error) {
      this.reporter.report('app-update', `quit_install_${this.reporter.classify(error)}`, {}, 60_000, error);
    } finally {
      await invoke('quit_after_update').catch((error: unknown) => console.warn('[updater]', error));
    }
  }

  private async offerInstall(): Promise<void> {
    const texts = await this.texts();
    const buttons = [texts.applyNow, texts.later];
    const answer = await this.dialog(texts.updateAvailableTitle, texts.readyToInstall, 'info', buttons);
    // installNow reports its own failure.
    if (answer === 0) await this.installNow().catch(() => undefined);
  }

  private async offerDownloadPage(version: string): Promise<void> {
    const texts = await this.texts();
    const message = `${fillVersion(texts.versionAvailable, version)}\n${currentVersion(texts)}`;
    const answer = await this.dialog(texts.updateAvailableTitle, message, 'info', [texts.downloadPage, texts.later]);
    if (answer === 0 && !(await openDownloadPage())) this.publish({ state: 'available', version, pageNotOpened: true });
  }

  private async checkAndDownload(interactive: boolean): Promise<void> {
    let phase = 'check';
    try {
      const update = await desktop.checkForUpdate();
      if (!update) {
        if (interactive) this.tell('info', (texts) => `${texts.latest}\n\n${currentVersion(texts)}`);
        return;
      }
      const { version } = update;
      if (currentPlatform() === 'linux') {
        this.publish({ state: 'available', version });
        if (interactive) void this.offerDownloadPage(version);
        return;
      }
      this.publish({ state: 'downloading', version });
      if (interactive) {
        this.tell(
          'info',
          (texts) => `${fillVersion(texts.versionAvailable, version)}\n${texts.downloading}`,
          'updateAvailableTitle',
        );
      }
      phase = 'download';
      let length: number | null = null;
      let received = 0;
      await desktop.downloadUpdate((event) => {
        if (event.event === 'started') length = event.contentLength;
        if (event.event !== 'progress') return;
        received += event.chunkLength;
        if (!length) return;
        this.publish({ state: 'downloading', version, progress: Math.min(100, Math.round((received / length) * 100)) });
      });
      this.downloaded = update;
      this.publish({ state: 'ready', version });
      await invoke('set_update_ready', { ready: true }).catch((error: unknown) => console.warn('[updater]', error));
    } catch (error) {
      const code = `${phase}_${this.reporter.classify(error)}`;
      this.reporter.report('app-update', code, { interactive }, CHECK_INTERVAL_MS, error);
      if (interactive) this.tell('warning', (texts) => `${texts.checkFailed}\n\n${currentVersion(texts)}`);
    }
  }

  // A notice with one OK button; the check goes on without waiting for it.
  private tell(
    kind: 'info' | 'warning',
    message: (texts: TrayTexts) => string,
    title: 'updatesTitle' | 'updateAvailableTitle' = 'updatesTitle',
  ): void {
    void this.texts().then((texts) => this.dialog(texts[title], message(texts), kind, [texts.ok]));
  }

  // Answers the index of the button pressed; a dialog that cannot be shown answers null.
  private dialog(title: string, message: string, kind: 'info' | 'warning', buttons: string[]): Promise<number | null> {
    return desktop.messageDialog({ title, message, kind, buttons }).catch((error: unknown) => {
      console.warn('[updater]', error);
      return null;
    });
  }
}

const currentVersion = (texts: TrayTexts) => fillVersion(texts.currentVersion, APP_VERSION);

// The product's download page in the default browser: whether it opened (a failure is logged).
const openDownloadPage = () =>
  invoke('open_external_url', { url: DOWNLOAD_URL }).then(
    () => true,
    (error: unknown) => {
      console.warn('[updater]', error);
      return false;
    },
  );
