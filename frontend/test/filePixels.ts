// A picture file's pixels, read in the page through an image element, for
// browser tests whose page functions load this module. Not through
// createImageBitmap: WebKitGTK's, of a Blob, once the page has run a while
// under heavy load, answers bitmaps of the right size with no pixels, which
// read a sound file as blank.

export interface FilePixels {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

export async function filePixels(file: Uint8Array | ArrayBuffer): Promise<FilePixels> {
  const url = URL.createObjectURL(new Blob([file as BlobPart]));
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    const c = document.createElement('canvas');
    c.width = image.naturalWidth;
    c.height = image.naturalHeight;
    const g = c.getContext('2d', { willReadFrequently: true })!;
    g.drawImage(image, 0, 0);
    const data = g.getImageData(0, 0, c.width, c.height).data;
    c.width = c.height = 0;
    return { width: image.naturalWidth, height: image.naturalHeight, data };
  } finally {
    URL.revokeObjectURL(url);
  }
}
