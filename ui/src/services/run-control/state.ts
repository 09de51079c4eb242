// Run control's state as the screens read it.
import type { TranslationKey } from '../../lib/locale/translate';
import type { ResolvedVoice } from '../voice-changer/state';
import type { Rating } from './feedback';
import type { DownloadState, LogLevel } from './voice-samples';

export type Trigger = 'ui' | 'tray' | 'autostart';
export type ShortcutAction = 'voiceOn' | 'voiceOff' | 'cleanMic' | 'monitorOn' | 'monitorOff' | 'monitorToggle';

// Shown with the voice's name and picture after a run.
export interface FeedbackPrompt {
  voiceId: string;
  runId: string | null;
  qualityMode: string;
  // Answered: the prompt thanks the user until it closes.
  answered: boolean;
}

export interface ErrorNotice {
  // The status message as the backend wrote it (for the log), and the text the user sees.
  message: string;
  textKey: TranslationKey;
  updatedAt: number;
}

export interface RunControlState {
  selectedVoiceId: string;
  recentVoiceIds: readonly string[];
  downloads: Readonly<Record<string, DownloadState>>;
  feedback: FeedbackPrompt | null;
  defaultMicNotice: boolean;
  errorNotice: ErrorNotice | null;

  // Prepares a voice's sample (the library, onboarding, custom-voice and soundboard screens).
  selectVoice(voiceId: string): Promise<ResolvedVoice | null>;
  // Makes a voice the one in use (library cards, tray, soundboard pads, shortcuts). A voice whose
  // sample download fails stays selected, its card showing the failure; a cancelled download gives
  // the selection back to the voice before it.
  onSelectVoice(voiceId: string): Promise<void>;
  // Ends a voice's running sample download.
  cancelDownload(voiceId: string): void;
  // Starts or stops; answers the resulting state name.
  toggleVoiceChanger(trigger?: Trigger): Promise<string>;
  shortcutActions: Readonly<Record<ShortcutAction, () => void>>;
  answerFeedback(rating: Rating): void;
  closeFeedback(): void;
  dismissErrorNotice(): void;
}

export type Log = (level: LogLevel, message: string) => void;
