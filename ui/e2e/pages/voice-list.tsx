/// <reference types="vite/client" />
/// <reference path="../../src/env.d.ts" />
// Test page: loads the voice library through the REST client (the identity token comes in the
// address's fragment until the identity module exists) and lists it with names and pictures,
// the way the library screen will.
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { useTranslation } from '../../src/lib/locale/provider';
import { configureApi } from '../../src/services/api/http';
import { voiceDisplayName, type VoiceEntry } from '../../src/services/api/library';
import { preloadVoicePictures, shownPicture, usePictureCache } from '../../src/services/api/picture-cache';
import { fetchVoiceLibrary } from '../../src/services/api/voices';

const token = new URLSearchParams(location.hash.slice(1)).get('token');
configureApi({ idToken: async () => token });

function VoiceList() {
  const t = useTranslation();
  const [voices, setVoices] = useState<VoiceEntry[]>();
  const [failure, setFailure] = useState<string>();
  const images = usePictureCache((state) => state.images);
  useEffect(() => {
    fetchVoiceLibrary().then(
      (library) => {
        setVoices(library);
        void preloadVoicePictures(library);
      },
      (error: Error) => setFailure(error.message),
    );
  }, []);
  if (failure) return <p role="alert">{failure}</p>;
  if (!voices) return <p>…</p>;
  return (
    <ul aria-label="voices">
      {voices.map((voice) => (
        <li key={voice.id} data-id={voice.id}>
          <img src={shownPicture(voice, undefined, images)} alt="" width={94} height={94} />
          <span>{voiceDisplayName(voice, t)}</span>
        </li>
      ))}
    </ul>
  );
}

const root = document.getElementById('root');
if (root) createRoot(root).render(<VoiceList />);
