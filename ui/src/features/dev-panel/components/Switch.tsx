// An on/off switch with its label, and a description under it.
import { Switch as SwitchButton } from '../../../components/switch/Switch';

export interface SwitchProps {
  label: string;
  checked: boolean;
  onChange(checked: boolean): void;
  description?: string;
}

export function Switch({ label, checked, onChange, description }: SwitchProps) {
  return (
    <div className="dev-switch-row">
      <SwitchButton checked={checked} onChange={onChange} className="dev-switch">
        <span className="dev-switch-label">{label}</span>
      </SwitchButton>
      {description && <p className="dev-hint">{description}</p>}
    </div>
  );
}
