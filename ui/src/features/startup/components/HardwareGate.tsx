// Keeps users on graphics hardware that cannot run the voice changer from running into it: the
// application shows only once the graphics check has answered and does not block, or once the
// user chose to continue anyway (remembered across restarts).
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import type { ElectronBridge } from '../../../lib/bridge/types';
import { useTranslation } from '../../../lib/locale/provider';
import { analytics } from '../../../services/analytics/analytics';
import {
  checkGpuSupport,
  GPU_OVERRIDE_KEY,
  hardwareContext,
  isBlocked,
  vramBucket,
  type GpuSupport,
} from '../../../services/hardware/gpu-support';
import { ProcessorIcon } from './icons';
import { BusyButton, Logo, StartupScreen } from './StartupScreen';

type GateBridge = Partial<Pick<ElectronBridge, 'getGpuSupport' | 'setHardwareContext' | 'loadStoreSync' | 'saveStore'>>;

export interface HardwareGateProps {
  children?: ReactNode;
  bridge?: GateBridge | undefined;
  track?: (name: string, params: Record<string, unknown>) => void;
}

const INTEGRATED = 'integrated_gpu_only';

// The hardware context and the override are hints to the backend; the gate's choice stands
// without them.
function ignoreFailure(run: () => unknown): void {
  try {
    void Promise.resolve(run()).catch(() => undefined);
  } catch {
    // Fire and forget.
  }
}

export function HardwareGate({ children, bridge = window.electron, track = analytics.trackEvent }: HardwareGateProps) {
  const t = useTranslation();
  const [overridden, setOverridden] = useState(() => {
    try {
      return bridge?.loadStoreSync?.(GPU_OVERRIDE_KEY) === 'true';
    } catch {
      return false;
    }
  });
  const [support, setSupport] = useState<GpuSupport | null>(null);
  const [checking, setChecking] = useState(false);
  const reported = useRef(false);

  useEffect(() => {
    let current = true;
    void checkGpuSupport(bridge).then((result) => {
      if (current) setSupport(result);
    });
    return () => {
      current = false;
    };
  }, [bridge]);

  useEffect(() => {
    if (!support || reported.current) return;
    reported.current = true;
    track('hardware_check_completed', {
      status: support.status,
      reason: support.reason,
      gpu_vendor: support.vendor,
      vram_bucket: vramBucket(support.dedicatedMemoryMb),
      blocked: isBlocked(support, overridden),
    });
  }, [support, overridden, track]);

  useEffect(() => {
    if (support) ignoreFailure(() => bridge?.setHardwareContext?.({ ...hardwareContext(support, overridden) }));
  }, [support, overridden, bridge]);

  const checkAgain = useCallback(async () => {
    setChecking(true);
    setSupport(await checkGpuSupport(bridge));
    setChecking(false);
  }, [bridge]);

  const continueAnyway = useCallback(() => {
    if (!support) return;
    ignoreFailure(() => bridge?.saveStore?.(GPU_OVERRIDE_KEY, 'true'));
    track('hardware_check_overridden', { reason: support.reason, gpu_vendor: support.vendor });
    setOverridden(true);
  }, [bridge, support, track]);

  if (!support) return <StartupScreen state="loading" />;
  if (!isBlocked(support, overridden)) return children;

  const integrated = support.reason === INTEGRATED;
  const body = integrated
    ? t('hardware.integratedBody')
    : support.reason === 'no_directx12_gpu'
      ? t('hardware.noDirectX12Body')
      : t('hardware.noGpuBody');
  return (
    <div className="startup">
      <Logo />
      <section className="startup-card" role="alert">
        <span className="startup-card-icon">
          <ProcessorIcon />
        </span>
        <h1 className="startup-card-title">{integrated ? t('hardware.integratedTitle') : t('hardware.title')}</h1>
        <p className="startup-card-body">{body}</p>
        <p className="startup-card-note">
          {integrated ? t('hardware.integratedRequirement') : t('hardware.requirement')}
        </p>
        <BusyButton label={t('hardware.checkAgain')} busy={checking} onClick={() => void checkAgain()} />
      </section>
      <button type="button" className="startup-quiet-button" onClick={continueAnyway}>
        {t('hardware.continueAnyway')}
      </button>
    </div>
  );
}
