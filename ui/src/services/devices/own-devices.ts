// Our own virtual devices, recognised by name: the voice-changer output the engine plays into,
// and the microphone other applications record from (never offered as the voice changer's
// input). The cable forms recognise a popular third-party virtual cable pair.

// A name as compared with the shipped names: NFC, trimmed, lower-cased.
export function nameKey(name: string): string {
  return name.normalize('NFC').trim().toLowerCase();
}

// "Voice Changer Output" in every shipped language.
export const VOICE_CHANGER_OUTPUT_NAMES = [
  'Voice Changer Output',
  'Ausgabe des Stimmenwechslers',
  'Sortie du changeur de voix',
  'Выход изменения голоса',
  'Salida del cambiador de voz',
  'Saída do modificador de voz',
  '变声器输出',
  'مخرج مغيّر الصوت',
] as const;

const OUTPUT_KEYS = new Set(VOICE_CHANGER_OUTPUT_NAMES.map(nameKey));
const MICROPHONE_KEY = nameKey('Quavora Mic');

const OWN_SUFFIX = /\(quavora\)\s*$/i;
const VIRTUAL_MIC_PREFIX = /^\s*quavora\s+virtual\s+mic\b/i;
const CABLE_INPUT = /\bcable\s*(?:input\b|in\s*16\s*ch\b)/i;
const CABLE_OUTPUT = /\bcable\s*output\b/i;
const CABLE_SUFFIX = /\((?:\d+\s*-\s*)?vb-audio virtual cable\)\s*$/i;

// Whether a saved output reference names the virtual microphone by its older name.
export const namesVirtualMic = (text: string) => VIRTUAL_MIC_PREFIX.test(text);

export function isVoiceChangerOutput(name: string): boolean {
  return (
    OUTPUT_KEYS.has(nameKey(name)) ||
    OWN_SUFFIX.test(name) ||
    VIRTUAL_MIC_PREFIX.test(name) ||
    CABLE_INPUT.test(name) ||
    (CABLE_SUFFIX.test(name) && !CABLE_OUTPUT.test(name))
  );
}

export function isOwnMicrophone(name: string): boolean {
  return (
    nameKey(name) === MICROPHONE_KEY ||
    OWN_SUFFIX.test(name) ||
    VIRTUAL_MIC_PREFIX.test(name) ||
    CABLE_OUTPUT.test(name) ||
    (CABLE_SUFFIX.test(name) && !CABLE_INPUT.test(name))
  );
}

// What the backend's virtual-microphone status says about the output's names and the microphone's.
export interface VirtualMicNames {
  outputMatch?: unknown;
  outputMatchAliases?: unknown;
  micLabel?: unknown;
}

// Whether a device name matches the virtual microphone's output names; no status matches nothing.
export function isVirtualOutput(name: string, status: VirtualMicNames | null | undefined): boolean {
  if (!status) return false;
  const aliases = Array.isArray(status.outputMatchAliases) ? status.outputMatchAliases : [];
  const key = nameKey(name);
  return [status.outputMatch, ...aliases].some(
    (match) => typeof match === 'string' && match.trim() !== '' && key.includes(nameKey(match)),
  );
}

// The microphone other programs choose to hear what plays into a voice-changer output: our own
// microphone for our own output, the output itself for a third-party cable; none for any other
// output.
export function microphoneHearing(output: string, status: VirtualMicNames | null | undefined): string | undefined {
  const own =
    isVirtualOutput(output, status) ||
    OUTPUT_KEYS.has(nameKey(output)) ||
    OWN_SUFFIX.test(output) ||
    VIRTUAL_MIC_PREFIX.test(output);
  if (own)
    return typeof status?.micLabel === 'string' && status.micLabel.trim() !== '' ? status.micLabel : 'Quavora Mic';
  return isVoiceChangerOutput(output) ? output : undefined;
}
