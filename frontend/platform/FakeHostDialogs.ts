import type { HostDialogs, MessageDialogOptions, OpenFilesOptions, SaveFileOptions } from './hostDialogs.ts';

/** One dialog the fake was asked to show. */
export type FakeDialogCall =
  | { dialog: 'message'; text: string; options: string | MessageDialogOptions | undefined }
  | { dialog: 'openFiles'; options: OpenFilesOptions }
  | { dialog: 'chooseFolder'; title: string }
  | { dialog: 'saveFile'; options: SaveFileOptions };

/**
 * Dialogs that answer what the test set beforehand, and record what they
 * were asked. A message answers `nextMessageAnswer`, or else its first
 * button's label ("OK" without buttons). Answers stay until changed.
 */
export class FakeHostDialogs implements HostDialogs {
  readonly calls: FakeDialogCall[] = [];
  nextMessageAnswer: string | null = null;
  nextOpenPaths: string[] | null = null;
  nextFolderPath: string | null = null;
  nextSavePath: string | null = null;

  async message(text: string, options?: string | MessageDialogOptions): Promise<string> {
    this.calls.push({ dialog: 'message', text, options });
    if (this.nextMessageAnswer !== null) return this.nextMessageAnswer;
    if (typeof options === 'object' && options.buttons) return 'ok' in options.buttons ? options.buttons.ok : options.buttons.yes;
    if (typeof options === 'object' && options.okLabel !== undefined) return options.okLabel;
    return 'OK';
  }

  async openFiles(options: OpenFilesOptions = {}): Promise<string[] | null> {
    this.calls.push({ dialog: 'openFiles', options });
    return this.nextOpenPaths ? [...this.nextOpenPaths] : null;
  }

  async chooseFolder(title: string): Promise<string | null> {
    this.calls.push({ dialog: 'chooseFolder', title });
    return this.nextFolderPath;
  }

  async saveFile(options: SaveFileOptions = {}): Promise<string | null> {
    this.calls.push({ dialog: 'saveFile', options });
    if (this.nextSavePath === null) return null;
    // As the host does: the filter's extension is added when missing.
    const extension = options.filter?.extensions[0];
    if (!extension || this.nextSavePath.toLowerCase().endsWith(`.${extension.toLowerCase()}`)) return this.nextSavePath;
    return `${this.nextSavePath}.${extension}`;
  }
}
