// The shop's logo as the engine keeps it: a data URI of a PNG, JPEG, GIF or
// WebP picture, scaled down so that every receipt stays light.
import { readFileDataUri } from './dom.js';

// Logos are scaled down to this many pixels on their longer side.
const LOGO_MAX_PX = 320;

export const LOGO_TYPES = 'image/png,image/jpeg,image/gif,image/webp';
export const LOGO_HINT = 'PNG, JPEG, GIF or WebP; large pictures are scaled down.';

export async function logoDataUri(file) {
  if (!LOGO_TYPES.split(',').includes(file.type)) throw new Error('Please choose a picture file (PNG, JPEG, GIF or WebP).');
  const uri = await readFileDataUri(file);
  const img = await new Promise((resolve, reject) => {
    const el = new Image();
    el.onload = () => resolve(el);
    el.onerror = () => reject(new Error('This picture could not be read.'));
    el.src = uri;
  });
  const scale = Math.min(1, LOGO_MAX_PX / Math.max(img.naturalWidth, img.naturalHeight));
  if (scale === 1 && uri.length < 150000) return uri;
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(img.naturalWidth * scale));
  canvas.height = Math.max(1, Math.round(img.naturalHeight * scale));
  canvas.getContext('2d').drawImage(img, 0, 0, canvas.width, canvas.height);
  return canvas.toDataURL('image/png');
}
