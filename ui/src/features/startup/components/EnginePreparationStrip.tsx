// The strip across the top of the window that says how the engine package's download,
// verification or installation is getting on; empty otherwise.
import { useEffect, useState } from 'react';
import type { ElectronBridge } from '../../../lib/bridge/types';
import { useTranslation } from '../../../lib/locale/provider';
import { useAccount } from '../../../services/identity/provider';
import type { EngineRuntimeStatus } from '../../../services/voice-changer/controller';
import { preparationLine } from '../../../services/voice-changer/engine-preparation';

export interface EnginePreparationStripProps {
  bridge?: Pick<ElectronBridge, 'subscribeQuavoraEngineStatus'> | undefined;
}

export function EnginePreparationStrip({ bridge = window.electron }: EnginePreparationStripProps) {
  const t = useTranslation();
  const restored = useAccount((account) => account.restorationComplete);
  const [status, setStatus] = useState<EngineRuntimeStatus | null>(null);

  useEffect(() => {
    if (!restored || !bridge) return;
    return bridge.subscribeQuavoraEngineStatus((payload) => {
      if (typeof payload === 'object' && payload !== null) setStatus(payload);
    });
  }, [restored, bridge]);

  const line = preparationLine(status, t);
  return (
    <header className="engine-strip" aria-label={t('engine.preparationAria')} hidden={line === ''}>
      <span className="engine-strip-dot" aria-hidden="true" />
      <span className="engine-strip-text">{line}</span>
    </header>
  );
}
