// Portrait cropping of a welder's photo in the browser, before it is uploaded.

/** Width : height of the portrait the certificate prints (passport-like 3 : 4). */
export const PORTRAIT_ASPECT = 3 / 4;
/** Largest stored portrait; bigger sources are scaled down so uploads stay well below the size limit. */
export const MAX_PORTRAIT_WIDTH = 600;

export interface CropRect { sx: number; sy: number; sw: number; sh: number }

/**
 * The part of an image of `width` × `height` that becomes the portrait: the largest 3 : 4 rectangle,
 * made smaller by `zoom` (≥ 1), centred on the point (`cx`, `cy`) given as fractions of the image,
 * and moved back inside the image where the centre lies too near an edge.
 */
export function portraitCrop(width: number, height: number, zoom = 1, cx = 0.5, cy = 0.5): CropRect {
  if (!(width > 0 && height > 0)) return { sx: 0, sy: 0, sw: 0, sh: 0 };
  const z = Math.max(1, Number.isFinite(zoom) ? zoom : 1);
  let sw = Math.min(width, height * PORTRAIT_ASPECT);
  let sh = sw / PORTRAIT_ASPECT;
  sw /= z;
  sh /= z;
  const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);
  const sx = clamp(clamp(cx, 0, 1) * width - sw / 2, 0, width - sw);
  const sy = clamp(clamp(cy, 0, 1) * height - sh / 2, 0, height - sh);
  return { sx, sy, sw, sh };
}

/** Size of the portrait drawn from a crop: never enlarged, at most MAX_PORTRAIT_WIDTH wide, 3 : 4. */
export function portraitSize(crop: CropRect): { width: number; height: number } {
  const width = Math.max(1, Math.round(Math.min(crop.sw, MAX_PORTRAIT_WIDTH)));
  return { width, height: Math.round(width / PORTRAIT_ASPECT) };
}
