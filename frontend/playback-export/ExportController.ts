// Both export flows of a board window: the board picture and the picture files.
import { activeItems, type ActiveItemsFocus } from '../focus/activeItems.ts';
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import { pathBaseName } from '../model/filePaths.ts';
import { yieldToPage } from '../model/yieldToPage.ts';
import { DownloadExportTarget, downloadBytes, FolderExportTarget, type DirectoryHandleLike } from './browserExportTargets.ts';
import type { ExportSession } from './ExportBitmapSource.ts';
import { exportItemImages, imageExportProgressText, imageExportReport, type ImageExportResult } from './exportItemImages.ts';
import { defaultExportOptions, writeExportFormat, type ExportOptions, type FormatStorage } from './exportOptions.ts';
import { ExportPanel } from './ExportPanel.ts';
import { HostFolderExportTarget, type ExportTarget } from './exportTargets.ts';
import { itemPngBytes } from './itemPngBytes.ts';
import { exportPixelSize, ExportBudgetError, planExport } from './planExport.ts';
import { renderBoardExport, type RenderResult } from './renderBoardExport.ts';
import type { GrayscaleSource } from '../board/drawBoard.ts';
import type { TieredBitmap } from '../model/caches/TieredBitmap.ts';

/** What the export flows need of the file service. */
export interface ExportFiles {
  readonly native: boolean;
  savePath(options: { suggestedName: string; extension: string; description?: string }): Promise<string | null>;
  writeBytes(path: string, bytes: Uint8Array): Promise<void>;
  chooseFolderPath(title: string): Promise<string | null>;
  exists(path: string): Promise<boolean>;
  readDir?(path: string): Promise<readonly { name: string }[]>;
}

/** A toast that stays while a long task runs. */
export interface ExportProgress {
  update(text: string): void;
  end(): void;
}

export interface ExportControllerOptions {
  session: ExportSession & { readonly grayscale: GrayscaleSource | null; peek(item: BoardItem): TieredBitmap | null };
  board: { readonly scene: BoardDocument; readonly cssWidth: number; readonly cssHeight: number };
  focus: () => ActiveItemsFocus | null;
  getMode(): 'board' | 'focus';
  toast(text: string): void;
  error(title: string, message: string): void;
  baseName(): string;
  /** The file service; the automation interface may replace it. */
  files?: () => ExportFiles | null;
  /** Shows a progress toast after a short while; none without. */
  progress?(text: string): ExportProgress;
  storage?: FormatStorage | null;
  document?: Document;
  window?: Window;
}

/** The image export result kept for automation. */
export interface LastImagesResult extends ImageExportResult {
  folder: string;
  names: string[];
}

function isAbort(error: unknown): boolean {
  return (error as { name?: unknown } | null)?.name === 'AbortError';
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

interface SaveFilePicker {
  showSaveFilePicker?(options: unknown): Promise<{ name: string; createWritable(): Promise<{ write(data: BufferSource): Promise<void>; close(): Promise<void> }> }>;
  showDirectoryPicker?(options: unknown): Promise<DirectoryHandleLike>;
}

/** Board and picture exports of one board window. */
export class ExportController {
  panel: ExportPanel | null = null;
  lastImagesResult: LastImagesResult | null = null;
  readonly #o: ExportControllerOptions;
  readonly #doc: Document;
  readonly #win: Window & SaveFilePicker;
  // Exports run one at a time: two board exports would hold two canvases
  // of up to 1e8 pixels at once.
  #queue: Promise<unknown> = Promise.resolve();

  constructor(options: ExportControllerOptions) {
    this.#o = options;
    this.#doc = options.document ?? document;
    this.#win = (options.window ?? window) as Window & SaveFilePicker;
  }

  get #storage(): FormatStorage | null {
    if (this.#o.storage !== undefined) return this.#o.storage;
    try {
      return this.#win.localStorage;
    } catch {
      return null;
    }
  }

  #files(): ExportFiles | null {
    return this.#o.files?.() ?? null;
  }

  #active(): BoardItem[] {
    return activeItems(this.#o.board.scene, this.#o.getMode(), this.#o.focus());
  }

  #view(): { width: number; height: number } {
    return { width: this.#o.board.cssWidth, height: this.#o.board.cssHeight };
  }

  #oneAtATime<T>(task: () => Promise<T>): Promise<T> {
    const run = this.#queue.then(task, task);
    this.#queue = run.catch(() => undefined);
    return run;
  }

  openPanel(): ExportPanel {
    this.closePanel();
    const n = this.#active().filter((item) => item.kind === 'image' || item.kind === 'note').length;
    const panel = new ExportPanel({
      options: defaultExportOptions(this.#storage),
      selectionCount: n,
      document: this.#doc,
      onConfirm: (options) => {
        writeExportFormat(this.#storage, options.format);
        void this.runBoardExport({ ...options });
      },
      onClose: () => {
        if (this.panel === panel) this.panel = null;
      },
    });
    this.panel = panel;
    return panel;
  }

  closePanel(): void {
    this.panel?.close();
    this.panel = null;
  }

  /** Plans an export and answers its pixel size, or 0 × 0 with the budget error's message. */
  async checkBudget(options: ExportOptions): Promise<{ width: number; height: number; error: string | null }> {
    const plan = planExport(this.#o.board.scene, this.#active(), options, this.#view());
    try {
      return { ...exportPixelSize(plan.bounds, plan.scale), error: null };
    } catch (error) {
      if (error instanceof ExportBudgetError) return { width: 0, height: 0, error: error.message };
      throw error;
    }
  }

  /** Renders a board export of the active items for the present view; keeps the canvas for automation. */
  exportBoard(options: ExportOptions, keepCanvas = true): Promise<RenderResult> {
    return this.#oneAtATime(() =>
      renderBoardExport({
        board: this.#o.board.scene,
        activeItems: this.#active(),
        view: this.#view(),
        session: this.#o.session,
        options,
        baseName: this.#o.baseName(),
        keepCanvas,
        document: this.#doc,
      }),
    );
  }

  /** Renders and saves a board export, reporting the result. */
  async runBoardExport(options: ExportOptions): Promise<void> {
    const progress = this.#o.progress?.('Exporting board…');
    try {
      const result = await this.exportBoard(options, false);
      const png = result.format === 'png';
      const files = this.#files();
      if (files?.native) {
        const path = await files.savePath({ suggestedName: result.suggestedName, extension: png ? 'png' : 'jpg', description: png ? 'PNG image' : 'JPEG image' });
        if (path === null) return;
        await files.writeBytes(path, result.data);
        this.#o.toast(`Exported ${pathBaseName(path)}`);
        return;
      }
      if (typeof this.#win.showSaveFilePicker === 'function') {
        const handle = await this.#win.showSaveFilePicker({
          suggestedName: result.suggestedName,
          types: [png ? { description: 'PNG image', accept: { 'image/png': ['.png'] } } : { description: 'JPEG image', accept: { 'image/jpeg': ['.jpg', '.jpeg'] } }],
        });
        const writable = await handle.createWritable();
        await writable.write(result.data as BufferSource);
        await writable.close();
        this.#o.toast(`Exported ${handle.name || result.suggestedName}`);
        return;
      }
      downloadBytes(this.#doc, result.suggestedName, result.data, png ? 'image/png' : 'image/jpeg');
      this.#o.toast(`Exported ${result.suggestedName}`);
    } catch (error) {
      if (isAbort(error)) return;
      this.#o.error('Export failed', messageOf(error));
    } finally {
      progress?.end();
    }
  }

  /** Writes the picture files to a target (downloads when none is given). */
  exportImages(target?: ExportTarget): Promise<ImageExportResult> {
    return this.#oneAtATime(async () => {
      const active = this.#active().filter((item) => item.kind === 'image');
      const items = active.length > 0 ? active : this.#o.board.scene.items.filter((item) => item.kind === 'image');
      const progress = this.#o.progress?.(imageExportProgressText(0, items.length));
      try {
        return await exportItemImages({
          items,
          target: target ?? new DownloadExportTarget({ document: this.#doc }),
          pngOf: async (item) => itemPngBytes(item, this.#o.session, this.#o.session.grayscale, this.#doc),
          onProgress: (done, total) => progress?.update(imageExportProgressText(done, total)),
          between: yieldToPage,
        });
      } finally {
        progress?.end();
      }
    });
  }

  /** Asks for a folder and writes the picture files there, reporting the result. */
  async exportImagesInteractive(): Promise<void> {
    const files = this.#files();
    if (files?.native) {
      const folder = await files.chooseFolderPath('Choose a folder for the images.');
      if (folder === null) return;
      const result = await this.exportImages(new HostFolderExportTarget({ files, folder }));
      this.#record(pathBaseName(folder), result);
      this.#report(result);
      return;
    }
    if (typeof this.#win.showDirectoryPicker !== 'function') {
      const result = await this.exportImages();
      this.#record('Downloads', result);
      // Failures are reported here too: a download that could not be made is no success.
      this.#report(result);
      return;
    }
    let folder: DirectoryHandleLike;
    try {
      folder = await this.#win.showDirectoryPicker({ mode: 'readwrite' });
    } catch (error) {
      if (!isAbort(error)) this.#o.error('Export failed', messageOf(error));
      return;
    }
    const result = await this.exportImages(new FolderExportTarget({ folder }));
    this.#record(folder.name, result);
    this.#report(result);
  }

  #record(folder: string, result: ImageExportResult): void {
    this.lastImagesResult = { folder, written: [...result.written], failures: [...result.failures], names: [...result.written] };
    this.#doc.documentElement.setAttribute('data-export-images', JSON.stringify(this.lastImagesResult));
  }

  #report(result: ImageExportResult): void {
    const report = imageExportReport(result);
    if (report.kind === 'toast') this.#o.toast(report.text);
    else this.#o.error(report.title, report.message);
  }
}
