// Start failure codes and the texts a failed start shows the user.
import { INPUT_UNAVAILABLE, OUTPUT_UNAVAILABLE } from '../devices/matching';

export type StartFailureCode =
  | 'insufficient_disk_space'
  | 'audio_output_failed'
  | 'audio_input_failed'
  | 'engine_process_exited'
  | 'gpu_failed'
  | 'incomplete_package'
  | 'startup_timeout'
  | 'startup_failed';

const CODES: [readonly string[], StartFailureCode][] = [
  [['os error 112', 'os error 28', 'disk space'], 'insufficient_disk_space'],
  [['output device'], 'audio_output_failed'],
  [['input device', 'no microphone'], 'audio_input_failed'],
  [['exited'], 'engine_process_exited'],
  [['gpu', 'directml', 'onnxruntime', 'dml'], 'gpu_failed'],
  [['incomplete', 'missing'], 'incomplete_package'],
  [['timed out'], 'startup_timeout'],
];

// The first rule whose words the text contains, without regard to case.
export function startFailureCode(text: string): StartFailureCode {
  const lower = text.toLowerCase();
  return CODES.find(([words]) => words.some((word) => lower.includes(word)))?.[1] ?? 'startup_failed';
}

// The backend's device-matching failures, in the words of the start's own device checks; null
// for any other text.
export function rewriteStartError(text: string): string | null {
  const lower = text.toLowerCase();
  if (lower.includes('no input device matching')) return INPUT_UNAVAILABLE;
  if (lower.includes('no output device matching')) return OUTPUT_UNAVAILABLE;
  return null;
}
