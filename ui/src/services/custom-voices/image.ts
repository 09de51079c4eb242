// A custom voice's picture: the centred square of any JPEG, PNG or WebP, drawn at 512 × 512 and
// encoded as WebP.
import { CustomVoiceError } from './errors';

export const IMAGE_SIZE = 512;
export const IMAGE_QUALITY = 0.86;
export const IMAGE_TYPES = 'image/jpeg,image/png,image/webp';
// Larger pictures are refused before they are decoded.
export const MAX_IMAGE_BYTES = 32 * 1024 * 1024;

export async function prepareCustomVoiceImage(file: Blob): Promise<Blob> {
  if (file.size > MAX_IMAGE_BYTES) throw new CustomVoiceError('invalid_image');
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw new CustomVoiceError('invalid_image');
  }
  try {
    const side = Math.min(bitmap.width, bitmap.height);
    const canvas = document.createElement('canvas');
    canvas.width = IMAGE_SIZE;
    canvas.height = IMAGE_SIZE;
    const context = canvas.getContext('2d');
    if (!context || side === 0) throw new CustomVoiceError('invalid_image');
    context.drawImage(
      bitmap,
      (bitmap.width - side) / 2,
      (bitmap.height - side) / 2,
      side,
      side,
      0,
      0,
      IMAGE_SIZE,
      IMAGE_SIZE,
    );
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/webp', IMAGE_QUALITY));
    if (!blob) throw new CustomVoiceError('invalid_image');
    return blob;
  } finally {
    bitmap.close();
  }
}
