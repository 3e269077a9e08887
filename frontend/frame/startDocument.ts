// The one entry routine of every window: the query of the document's address
// says whether this window is a panel, the self-test or a board window. Each
// route's code arrives through the start it is given (a dynamic import in the
// entry script), so a panel never loads the board.

import { isPanelName, type PanelName } from '../commands/panels.ts';
import { failureMessage } from '../model/failureMessage.ts';

export type DocumentRoute = { kind: 'panel'; name: PanelName } | { kind: 'selftest' } | { kind: 'board' };

/** What a window is, from the query of its address: a panel first, then the self-test, else a board. */
export function routeForQuery(search: string): DocumentRoute {
  const query = new URLSearchParams(search);
  const panel = query.get('panel');
  if (isPanelName(panel)) return { kind: 'panel', name: panel };
  if (query.get('selftest') === '1') return { kind: 'selftest' };
  return { kind: 'board' };
}

/** The parts of the document the entry marks. */
export interface EntryDocument {
  documentElement: { setAttribute(name: string, value: string): void };
  body: { textContent: string | null } | null;
}

export interface StartDocumentOptions {
  search: string;
  document: EntryDocument;
  /** Where `__kolvexError` goes (the page's global object). */
  global: { __kolvexError?: string };
  startPanel(name: PanelName): Promise<void>;
  runSelfTest(): Promise<void>;
  /** Starts the board window; it marks the document ready itself. */
  startBoard(): Promise<void>;
  showToast(text: string, kind: 'info' | 'error'): void;
}

/** Starts this window as its query says; a failed start marks the document and propagates. */
export async function startDocument(options: StartDocumentOptions): Promise<void> {
  const route = routeForQuery(options.search);
  switch (route.kind) {
    case 'panel':
      try {
        await options.startPanel(route.name);
      } catch (failure) {
        if (options.document.body) options.document.body.textContent = `Kolvex failed to open this window: ${failureMessage(failure)}`;
        options.document.documentElement.setAttribute('data-ready', 'error');
        throw failure;
      }
      return;
    case 'selftest':
      // The self-test reports its own outcome.
      return options.runSelfTest();
    case 'board':
      try {
        await options.startBoard();
      } catch (failure) {
        const message = failureMessage(failure);
        options.showToast(`Kolvex failed to start: ${message}`, 'error');
        options.global.__kolvexError = message;
        options.document.documentElement.setAttribute('data-ready', 'error');
        throw failure;
      }
      return;
    default:
      return assertNever(route);
  }
}

function assertNever(value: never): never {
  throw new Error(`unknown document route ${JSON.stringify(value)}`);
}
