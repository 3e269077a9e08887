import { decodeTiffPixels } from './tiffPixels.ts';

// Decodes one TIFF off the page. Messages out: "size" once the directory is
// read (the page then sets its time limit), then "pixels" or "error".

export type TiffWorkerMessage =
  | { type: 'size'; width: number; height: number }
  | { type: 'pixels'; width: number; height: number; rgba: Uint8Array }
  | { type: 'error'; message: string };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<Uint8Array>) => void) | null;
  postMessage(message: TiffWorkerMessage, transfer?: Transferable[]): void;
};

scope.onmessage = (event) => {
  try {
    const { width, height, rgba } = decodeTiffPixels(event.data, (w, h) => scope.postMessage({ type: 'size', width: w, height: h }));
    scope.postMessage({ type: 'pixels', width, height, rgba }, [rgba.buffer]);
  } catch (error) {
    scope.postMessage({ type: 'error', message: error instanceof Error ? error.message : String(error) });
  }
};
