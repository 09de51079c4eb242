// Pictures of own sounds: PNG, JPEG, WebP or GIF of at most 5 MiB, read as a data address.
export const PICTURE_LIMIT = 5_242_880;
export const PICTURE_TYPES: readonly string[] = ['image/png', 'image/jpeg', 'image/webp', 'image/gif'];

export const isPictureAccepted = (file: Pick<File, 'type' | 'size'>) =>
  PICTURE_TYPES.includes(file.type) && file.size <= PICTURE_LIMIT;

export function readPicture(file: File): Promise<string> {
  if (!isPictureAccepted(file)) return Promise.reject(new Error('invalid_image'));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () =>
      typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('invalid_image'));
    reader.onerror = () => reject(new Error('invalid_image'));
    reader.readAsDataURL(file);
  });
}
