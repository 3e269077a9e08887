// One dropped picture address made into a file: downloaded by the host in
// the desktop program (data: URLs aside), fetched by the page otherwise.

/** The name of a picture without a name of its own. */
export const DROPPED_IMAGE_NAME = 'Dropped image';

export interface FetchDroppedImageServices {
  /** The host's download_dropped_image; answers the bytes. */
  download(url: string): Promise<unknown>;
  fetch(url: string, init: RequestInit): Promise<Response>;
}

/** The file name a URL gives: its last path segment, unescaped, or "Dropped image". A name, never a path. */
export function droppedFileName(url: string): string {
  const parsed = new URL(url);
  if (parsed.protocol === 'data:') return DROPPED_IMAGE_NAME;
  const segment = parsed.pathname.split('/').pop() ?? '';
  let name: string;
  try {
    name = decodeURIComponent(segment);
  } catch {
    name = segment;
  }
  return name === '' ? DROPPED_IMAGE_NAME : name;
}

/** The picture behind a dropped URL, or a failure the importer passes over silently. */
export async function fetchDroppedImage(url: string, native: boolean, services: FetchDroppedImageServices): Promise<File> {
  const name = droppedFileName(url);
  if (native && !url.toLowerCase().startsWith('data:')) {
    const bytes = await services.download(new URL(url).href);
    if (!(bytes instanceof ArrayBuffer)) throw new Error('Expected an image');
    return new File([bytes], name, { type: 'image/unknown' });
  }
  const response = await services.fetch(url, { credentials: 'omit' });
  if (!response.ok) throw new Error('Image request failed');
  const body = await response.blob();
  if (!body.type.startsWith('image/')) throw new Error('Expected an image');
  return new File([body], name, { type: body.type });
}
