// The strip across the top of the window (the title bar's drag region) that says how the engine
// package's download, verification or installation is getting on; empty otherwise.
import { useTranslation } from '../../../lib/locale/provider';
import type { EngineRuntimeStatus } from '../../../services/voice-changer/controller';
import { preparationLine } from '../../../services/voice-changer/engine-preparation';

export function EnginePreparationStrip({ status }: { status: EngineRuntimeStatus | null }) {
  const t = useTranslation();
  const line = preparationLine(status, t);
  return (
    <header className="engine-strip" aria-label={t('engine.preparationAria')}>
      {line !== '' && (
        <>
          <span className="engine-strip-dot" aria-hidden="true" />
          <span className="engine-strip-text">{line}</span>
        </>
      )}
    </header>
  );
}
