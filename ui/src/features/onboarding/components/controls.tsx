// Small pieces the onboarding steps share: the step's title, a device list, notices.
import { useId, type ReactNode } from 'react';
import { SELECT_ARROW } from '../../../components/select-arrow/selectArrow';
import type { DeviceEntry } from '../../../services/devices/inventory';

// A run is under way in these states; a stop ends it.
export const ACTIVE_STATES: readonly string[] = ['starting', 'running', 'stopping'];

export function StepTitle({ title, body }: { title: string; body: string }) {
  return (
    <div className="onboarding-title">
      <h1>{title}</h1>
      <p className="first-run-lead">{body}</p>
    </div>
  );
}

export interface DeviceSelectProps {
  label: string;
  description?: string;
  placeholder: string;
  value: string;
  // Extra choices before the devices (value, label).
  options?: readonly (readonly [string, string])[];
  devices: readonly DeviceEntry[];
  onChange(id: string): void;
  disabled?: boolean;
}

// A native list of devices; a value that is none of them shows the placeholder.
export function DeviceSelect({
  label,
  description,
  placeholder,
  value,
  options = [],
  devices,
  onChange,
  disabled,
}: DeviceSelectProps) {
  const id = useId();
  const known = options.some(([option]) => option === value) || devices.some((device) => device.id === value);
  return (
    <div className="onboarding-field">
      <label htmlFor={id} className="onboarding-label">
        {label}
      </label>
      {description && <p className="onboarding-muted">{description}</p>}
      <div className="onboarding-select">
        <select
          id={id}
          className={SELECT_ARROW}
          value={known ? value : ''}
          disabled={disabled}
          onChange={(event) => onChange(event.target.value)}
        >
          {!known && (
            <option value="" disabled>
              {placeholder}
            </option>
          )}
          {options.map(([option, text]) => (
            <option key={option} value={option}>
              {text}
            </option>
          ))}
          {devices.map((device) => (
            <option key={device.id} value={device.id}>
              {device.name}
            </option>
          ))}
        </select>
      </div>
    </div>
  );
}

export function Notice({
  tone = 'info',
  title,
  children,
}: {
  tone?: 'info' | 'success' | 'warning';
  title?: string;
  children?: ReactNode;
}) {
  return (
    <div className={`onboarding-notice onboarding-notice-${tone}`}>
      {title && <strong>{title}</strong>}
      {children && <div>{children}</div>}
    </div>
  );
}
