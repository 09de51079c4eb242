// An on/off switch with its label.
export interface SwitchProps {
  label: string;
  checked: boolean;
  onChange(checked: boolean): void;
  description?: string;
}

export function Switch({ label, checked, onChange, description }: SwitchProps) {
  return (
    <div className="dev-switch-row">
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        className="dev-switch"
        onClick={() => onChange(!checked)}
      >
        <span className="dev-switch-track" aria-hidden="true">
          <span className="dev-switch-thumb" />
        </span>
        <span className="dev-switch-label">{label}</span>
      </button>
      {description && <p className="dev-hint">{description}</p>}
    </div>
  );
}
