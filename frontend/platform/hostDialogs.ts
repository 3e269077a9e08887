// Typed wrappers of the host's native dialogs. Paths the user picks here are
// the only ones the host lets the page read or write afterwards (a picked
// file: read and replace; a picked folder: list it and add new files).

import type { DirectFiles } from './hostChannel.ts';

/** What the dialog and file wrappers need of the host channel. */
export interface FrameworkCaller {
  /** Calls one of the framework's operations; rejects with the host's message. */
  callFramework(operation: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Appends bytes to a file the host is writing in pieces (its "fs.beginWrite" token); rejects with the host's message. */
  appendToWrite(write: string, bytes: Uint8Array): Promise<void>;
  /** Files the host hands to the page's process; absent where it cannot take them. */
  directFiles?: DirectFiles;
}

export type MessageKind = 'info' | 'warning' | 'error';

/** One OK button, OK and Cancel, or Yes, No and Cancel, each with its label. */
export type MessageButtons = { ok: string } | { ok: string; cancel: string } | { yes: string; no: string; cancel: string };

export interface MessageDialogOptions {
  title?: string;
  kind?: MessageKind;
  buttons?: MessageButtons;
  /** The OK button's label when no buttons are given. */
  okLabel?: string;
}

/** A filter of the open and save dialogs: extensions without their dot, matched in any letter case. */
export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenFilesOptions {
  title?: string;
  multiple?: boolean;
  filters?: FileFilter[];
}

export interface SaveFileOptions {
  title?: string;
  /** The suggested name, or a path whose folder the dialog opens in. */
  defaultPath?: string;
  /** The one filter; its first extension is added to a name typed without it. */
  filter?: FileFilter;
}

export interface HostDialogs {
  /** Shows a message; answers the pressed button's label (closing answers the Cancel label, else the only one). */
  message(text: string, options?: string | MessageDialogOptions): Promise<string>;
  /** Files to open, or null when cancelled. */
  openFiles(options?: OpenFilesOptions): Promise<string[] | null>;
  /** One folder, or null when cancelled. */
  chooseFolder(title: string): Promise<string | null>;
  /**
   * Where to save, or null when cancelled. The extension is already added;
   * replacing an existing file was agreed to by the user.
   */
  saveFile(options?: SaveFileOptions): Promise<string | null>;
}

/** The host's message-dialog arguments for a title text or an options record. @internal */
export function messageDialogArgs(text: string, options?: string | MessageDialogOptions): Record<string, unknown> {
  if (typeof options === 'string') return { message: text, title: options };
  const args: Record<string, unknown> = { message: text };
  if (options?.title !== undefined) args.title = options.title;
  if (options?.kind !== undefined) args.kind = options.kind;
  if (options?.buttons !== undefined) args.buttons = options.buttons;
  else if (options?.okLabel !== undefined) args.buttons = { ok: options.okLabel };
  return args;
}

function pathOrNull(value: unknown, operation: string): string | null {
  if (value === null) return null;
  if (typeof value === 'string') return value;
  throw new Error(`${operation} answered ${JSON.stringify(value)}, not a path`);
}

/** The dialogs of the host behind a channel. */
export function createHostDialogs(caller: FrameworkCaller): HostDialogs {
  return {
    async message(text, options) {
      const answer = await caller.callFramework('dialog.message', messageDialogArgs(text, options));
      if (typeof answer !== 'string') throw new Error(`dialog.message answered ${JSON.stringify(answer)}, not a label`);
      return answer;
    },
    async openFiles(options = {}) {
      const args: Record<string, unknown> = { multiple: options.multiple ?? true };
      if (options.title !== undefined) args.title = options.title;
      if (options.filters !== undefined) args.filters = options.filters;
      const answer = await caller.callFramework('dialog.open', args);
      if (answer === null) return null;
      if (!Array.isArray(answer) || !answer.every((p) => typeof p === 'string')) {
        throw new Error(`dialog.open answered ${JSON.stringify(answer)}, not a list of paths`);
      }
      return answer as string[];
    },
    async chooseFolder(title) {
      return pathOrNull(await caller.callFramework('dialog.open', { directory: true, title }), 'dialog.open');
    },
    async saveFile(options = {}) {
      const args: Record<string, unknown> = {};
      if (options.title !== undefined) args.title = options.title;
      if (options.defaultPath !== undefined) args.defaultPath = options.defaultPath;
      if (options.filter !== undefined) args.filters = [options.filter];
      return pathOrNull(await caller.callFramework('dialog.save', args), 'dialog.save');
    },
  };
}
