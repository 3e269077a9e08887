// Opens the frame decoder of an animated picture: WebCodecs' ImageDecoder
// where the engine has one and it reads the file, else our own.
import { FallbackFrameDecoder, type DecodedFrame, type FrameDecoder } from './FallbackFrameDecoder.ts';
import { CONTAINER_MEDIA_TYPES, type ImageContainer } from '../decoding/sniffContainer.ts';
import { openWorkerFrameDecoder } from './WorkerFrameDecoder.ts';

export interface OpenFrameDecoderOptions {
  /** False skips ImageDecoder, so tests can compare the two decoders. */
  allowImageDecoder?: boolean;
  /**
   * True opens the decoder in a frame worker where one can read the file
   * (ImageDecoder there, or our GIF renderer), so opening and decoding hold
   * the page only for a copy of the bytes.
   */
  inWorker?: boolean;
}

/** @internal ImageDecoder behind our interface, switching to our decoder when it fails. */
class WebCodecsFrameDecoder implements FrameDecoder {
  private fallback: FallbackFrameDecoder | null = null;
  private isClosed = false;

  constructor(
    private readonly decoder: ImageDecoder,
    private readonly bytes: Uint8Array,
    private readonly container: ImageContainer,
  ) {}

  get decodesOnPage(): boolean {
    return this.fallback !== null;
  }

  async decode(frameIndex: number): Promise<DecodedFrame> {
    if (!this.fallback) {
      try {
        const { image } = await this.decoder.decode({ frameIndex, completeFramesOnly: true });
        return { image, displayWidth: image.displayWidth, displayHeight: image.displayHeight, close: () => image.close() };
      } catch (error) {
        if (this.isClosed) throw error;
        this.fallback = FallbackFrameDecoder.open(this.bytes, this.container);
        if (!this.fallback) throw error;
      }
    }
    return this.fallback.decode(frameIndex);
  }

  close(): void {
    this.isClosed = true;
    this.decoder.close();
    this.fallback?.close();
  }
}

/**
 * A frame decoder for the bytes of a GIF, PNG or WebP animation, or null when
 * neither ImageDecoder nor our decoder can read them. The stored bytes are
 * never handed over: ImageDecoder copies what it is given unless told to
 * take it, so it is given the stored bytes themselves (a copy of our own
 * would be a second copy of the whole file on the page).
 */
export async function openFrameDecoder(bytes: Uint8Array, container: ImageContainer, options: OpenFrameDecoderOptions = {}): Promise<FrameDecoder | null> {
  // Without ImageDecoder the worker reads GIFs with our renderer, and
  // APNG and WebP as our still frames, composited there.
  const hasImageDecoder = options.allowImageDecoder !== false && typeof ImageDecoder === 'function';
  if (options.inWorker && (hasImageDecoder || container === 'gif' || container === 'png' || container === 'webp')) {
    const decoder = await openWorkerFrameDecoder(bytes, CONTAINER_MEDIA_TYPES[container], container === 'gif');
    if (decoder) return decoder;
  }
  if (hasImageDecoder) {
    let decoder: ImageDecoder | null = null;
    try {
      decoder = new ImageDecoder({ data: bytes, type: CONTAINER_MEDIA_TYPES[container], preferAnimation: true });
      await decoder.tracks.ready;
      return new WebCodecsFrameDecoder(decoder, bytes, container);
    } catch {
      decoder?.close();
    }
  }
  return FallbackFrameDecoder.open(bytes, container);
}
