// The sound editor's picture: the tile with it, choosing a picture (PNG, JPEG, WebP or GIF) or
// removing it, and the message for a file that does not read as one.
import { useRef, useState } from 'react';
import { useTranslation } from '../../../lib/locale/provider';
import { readPicture } from '../state/picture';
import { TileFace } from './SoundTile';

export interface EditorPictureProps {
  // The tile's name.
  name: string;
  image: string | null;
  busy: boolean;
  // A data address, or null when removed.
  onPicture(picture: string | null): void;
}

export function EditorPicture({ name, image, busy, onPicture: setPicture }: EditorPictureProps) {
  const t = useTranslation();
  const [pictureError, setPictureError] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);

  const choosePicture = async (file: File | undefined) => {
    if (!file) return;
    try {
      setPicture(await readPicture(file));
      setPictureError(false);
    } catch {
      setPictureError(true);
    }
  };

  return (
    <>
      <div className="sb-editor-picture">
        <TileFace name={name} image={image} />
        <button type="button" className="modal-button" disabled={busy} onClick={() => fileInput.current?.click()}>
          {t(image ? 'soundboard.changePicture' : 'soundboard.addPicture')}
        </button>
        {image && (
          <button type="button" className="modal-button" disabled={busy} onClick={() => setPicture(null)}>
            {t('soundboard.removePicture')}
          </button>
        )}
        <input
          ref={fileInput}
          type="file"
          hidden
          accept="image/png,image/jpeg,image/webp,image/gif"
          data-testid="sound-editor-picture"
          onChange={(event) => {
            void choosePicture(event.currentTarget.files?.[0]);
            event.currentTarget.value = '';
          }}
        />
      </div>
      {pictureError && (
        <p className="modal-error" role="alert">
          {t('soundboard.pictureInvalid')}
        </p>
      )}
    </>
  );
}
