// The soundboard's devices as the main view sets them: its own output (closed at first and when
// it becomes none, reopened on a change only when open; the first play opens it), and the
// device previews play on while a view that previews is shown.
import { closeOutput, openOutput, previewOutput } from './engine';

export interface SoundboardDevices {
  output: string | null;
  monitor: string | null;
  headphones: string | null;
}

export interface Outputs {
  devices(): SoundboardDevices;
  setDevices(devices: SoundboardDevices): void;
  // A view that previews sounds is shown until the returned function is called.
  previewViewShown(): () => void;
}

export function createOutputs(): Outputs {
  let devices: SoundboardDevices = { output: null, monitor: null, headphones: null };
  let first = true;
  let previewViews = 0;
  // The preview device last sent; undefined: send whatever is wanted.
  let sentPreview: string | null | undefined;

  function updatePreview(): void {
    const device = previewViews > 0 && !devices.monitor ? devices.headphones : null;
    if (device === sentPreview) return;
    sentPreview = device;
    void previewOutput(device).then((reply) => {
      if (!reply.ok && sentPreview === device) sentPreview = undefined;
    });
  }

  return {
    devices: () => devices,
    setDevices(next) {
      const previous = devices;
      devices = { ...next };
      if (first || (!next.output && previous.output)) {
        first = false;
        void closeOutput();
      } else if (next.output && (next.output !== previous.output || next.monitor !== previous.monitor)) {
        void openOutput(next.output, next.monitor, true);
      }
      updatePreview();
    },
    previewViewShown() {
      previewViews += 1;
      updatePreview();
      let shown = true;
      return () => {
        if (!shown) return;
        shown = false;
        previewViews -= 1;
        updatePreview();
      };
    },
  };
}
