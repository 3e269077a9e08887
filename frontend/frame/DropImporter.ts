// Files, folders and picture addresses dropped onto the board or the focus
// viewer, turned into one import at the drop point. Everything the drop
// carries is read inside the drop event, before any wait: the browser empties
// the drag data once the event is over.

import type { Point } from '../model/geometry.ts';
import { collectDroppedFiles } from '../platform/collectDroppedFiles.ts';
import { droppedUrls } from '../model/droppedUrls.ts';
import { fetchDroppedImage } from '../platform/fetchDroppedImage.ts';
import { getHostChannel } from '../platform/hostChannel.ts';
import { isSupportedImagePath } from '../model/filePaths.ts';

export interface DropImporterOptions {
  /** The elements a drop imports on (the board canvas, the focus viewer's root). */
  targets: readonly EventTarget[];
  /** The file service is the host's: URLs are downloaded by the host. */
  native: boolean;
  pointFromEvent(event: DragEvent): Point;
  /** Reports a drop that gave nothing ("Could not open 1 image"). */
  reportFailure(): void;
  importFiles(files: File[], point: Point): Promise<void>;
  /** Imports files the host handed over by path (a drop from the desktop), at the point, without refitting. */
  importPaths?(paths: string[], point: Point): Promise<void>;
  /** The local paths of the drop that just happened, as the host saw it (default: the host's answer). */
  takeDroppedPaths?(): Promise<string[]>;
  /** One URL candidate as a file; fails when it gives none (default: fetchDroppedImage). */
  fetchImage?(url: string, native: boolean): Promise<File>;
  /** The document whose stray drops are refused; the targets' own document unless given. */
  document?: Document;
}

/** Whether a dropped file is a picture by its media type or its name. */
function isPictureFile(file: File): boolean {
  return file.type.startsWith('image/') || isSupportedImagePath(file.name);
}

/** The import of dropped files and picture URLs. */
export class DropImporter {
  private readonly options: DropImporterOptions;
  private isAttached = false;
  private readonly onDragOver = (event: Event) => this.dragOver(event as DragEvent);
  private readonly onDrop = (event: Event) => this.drop(event as DragEvent);
  // Drops anywhere else do nothing: a plain browser would otherwise open the
  // dropped file in place of the page and lose the board.
  private readonly onStrayDragOver = (event: Event) => {
    const drag = event as DragEvent;
    if (drag.defaultPrevented) return;
    drag.preventDefault();
    if (drag.dataTransfer) drag.dataTransfer.dropEffect = 'none';
  };
  private readonly onStrayDrop = (event: Event) => event.preventDefault();

  constructor(options: DropImporterOptions) {
    this.options = { ...options, takeDroppedPaths: options.takeDroppedPaths ?? takeHostDroppedPaths, fetchImage: options.fetchImage ?? fetchWithHost };
  }

  private get doc(): Document | null {
    return this.options.document ?? (typeof document === 'undefined' ? null : document);
  }

  /** Starts handling drops on the targets (once). */
  attach(): void {
    if (this.isAttached) return;
    this.isAttached = true;
    for (const target of this.options.targets) {
      target.addEventListener('dragover', this.onDragOver);
      target.addEventListener('drop', this.onDrop);
    }
    this.doc?.addEventListener('dragover', this.onStrayDragOver);
    this.doc?.addEventListener('drop', this.onStrayDrop);
  }

  dispose(): void {
    if (!this.isAttached) return;
    this.isAttached = false;
    for (const target of this.options.targets) {
      target.removeEventListener('dragover', this.onDragOver);
      target.removeEventListener('drop', this.onDrop);
    }
    this.doc?.removeEventListener('dragover', this.onStrayDragOver);
    this.doc?.removeEventListener('drop', this.onStrayDrop);
  }

  private dragOver(event: DragEvent): void {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
  }

  private drop(event: DragEvent): void {
    event.preventDefault();
    const data = event.dataTransfer;
    if (!data) return;
    const point = this.options.pointFromEvent(event);
    const urls = droppedUrls(data);
    const files = collectDroppedFiles(data);
    const paths = this.options.native && this.options.takeDroppedPaths ? this.options.takeDroppedPaths() : Promise.resolve([]);
    this.importDrop(point, urls, files, paths).catch(() => this.options.reportFailure());
  }

  /** Imports what one drop carried. @internal */
  async importDrop(point: Point, urls: string[], filesTaken: Promise<File[]>, pathsTaken: Promise<string[]>): Promise<void> {
    const paths = await pathsTaken.catch(() => []);
    if (paths.length > 0 && this.options.importPaths) {
      await this.options.importPaths(paths, point);
      return;
    }
    const files = await filesTaken;
    if (files.length > 0 && (files.some(isPictureFile) || urls.length === 0)) {
      await this.options.importFiles(files, point);
      return;
    }
    if (urls.length === 0) return;
    for (const url of urls) {
      let file: File;
      try {
        file = await this.options.fetchImage!(url, this.options.native);
      } catch {
        continue;
      }
      await this.options.importFiles([file], point);
      return;
    }
    this.options.reportFailure();
  }
}

/** The host operation that answers the local paths of the drop that just happened. */
export const TAKE_DROPPED_PATHS_OPERATION = 'drop.takePaths';

// The host drops files itself (the web view hands the page no files): it
// grants read access to the dropped paths and keeps them for the page's
// drop handler for a few seconds.
async function takeHostDroppedPaths(): Promise<string[]> {
  const channel = getHostChannel();
  if (!channel) return [];
  const answer = await channel.callFramework(TAKE_DROPPED_PATHS_OPERATION);
  return Array.isArray(answer) ? answer.filter((path): path is string => typeof path === 'string') : [];
}

/** The host operation that grants and answers the files copied to the system clipboard. */
export const TAKE_CLIPBOARD_FILES_OPERATION = 'clipboard.takeFiles';

/** The files a file manager copied to the clipboard, granted by the host as a drop's are; null without the host. */
export async function takeHostClipboardFiles(): Promise<string[] | null> {
  const channel = getHostChannel();
  if (!channel) return null;
  const answer = await channel.callFramework(TAKE_CLIPBOARD_FILES_OPERATION);
  return Array.isArray(answer) ? answer.filter((path): path is string => typeof path === 'string') : null;
}

/** The host operation that answers the clipboard's picture bytes in a type the board reads. */
export const TAKE_CLIPBOARD_PICTURE_OPERATION = 'clipboard.takePicture';

/** The clipboard's picture through the host, or null. */
export async function takeHostClipboardPicture(): Promise<Uint8Array | null> {
  const channel = getHostChannel();
  if (!channel) return null;
  const answer = await channel.callFramework(TAKE_CLIPBOARD_PICTURE_OPERATION);
  return answer instanceof ArrayBuffer ? new Uint8Array(answer) : null;
}

function fetchWithHost(url: string, native: boolean): Promise<File> {
  return fetchDroppedImage(url, native, {
    download: (target) => {
      const channel = getHostChannel();
      if (!channel) return Promise.reject(new Error('Image request failed'));
      return channel.invoke('download_dropped_image', { url: target });
    },
    fetch: (target, init) => fetch(target, init),
  });
}
