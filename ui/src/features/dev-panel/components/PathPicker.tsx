// A read-only path with a button that picks another one in the system's file dialog.
import type { DialogFilter } from '../../../lib/shell/desktop';
import type { ElectronBridge } from '../../../lib/bridge/types';
import { useTranslation } from '../../../lib/locale/provider';

export interface PathPickerProps {
  bridge: ElectronBridge;
  label: string;
  path: string;
  placeholder: string;
  dialogTitle: string;
  filter: DialogFilter;
  onPick(path: string): void;
}

export function PathPicker({ bridge, label, path, placeholder, dialogTitle, filter, onPick }: PathPickerProps) {
  const t = useTranslation();
  const browse = async () => {
    const { canceled, filePaths } = await bridge.openPathDialog({ title: dialogTitle, filters: [filter] });
    const [picked] = filePaths;
    if (!canceled && picked) onPick(picked);
  };
  return (
    <div className="dev-path">
      <span className="dev-path-label">{label}</span>
      <input className="dev-path-value" readOnly aria-label={label} value={path} placeholder={placeholder} />
      {/* A dialog that fails to open leaves the path as it was, which the panel shows. */}
      <button type="button" className="dev-button" onClick={() => void browse().catch(() => undefined)}>
        {t('dev.browse')}
      </button>
    </div>
  );
}
