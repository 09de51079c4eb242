// "My voices" before the user has a voice of their own: what cloning a voice means, and the
// button that starts it.
import { useTranslation } from '../../../lib/locale/provider';
import { openCustomVoiceDialog } from '../../../services/custom-voices/dialog';

export function CloneIntro() {
  const t = useTranslation();
  return (
    <section className="vl-clone">
      <h2>{t('customVoice.emptyCloneTitle')}</h2>
      <p>{t('customVoice.emptyCloneBody')}</p>
      <ul>
        <li>{t('customVoice.emptyClonePrivate')}</li>
        <li>{t('customVoice.emptyCloneVoice')}</li>
      </ul>
      <button type="button" className="modal-button modal-button-primary" onClick={openCustomVoiceDialog}>
        {t('customVoice.emptyCloneCta')}
      </button>
    </section>
  );
}
