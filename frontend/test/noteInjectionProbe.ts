// Runs in Chromium and in WebKitGTK: note text with markup must stay text
// in the note editor, whether it comes from the board, a paste or a drop.
import { NoteEditor } from '../board/NoteEditor.ts';
import { BoardItem } from '../model/BoardItem.ts';

// Every element but the editor's own end-of-text marker.
const ELEMENTS = ':not(br[data-note-end])';
const MARKUP = '<img src=x onerror="window.__injected=1">';

/** What the probe answers when markup stays text on every road. */
export const NOTE_INJECTION_EXPECTED = {
  shown: MARKUP,
  elementsAfterOpen: 0,
  editable: 'plaintext-only',
  afterPaste: 'a\nb\nc',
  afterDrop: ['bold', 0],
  injected: false,
};

function pasteEvent(html: string, text: string): Event {
  const data = new DataTransfer();
  data.setData('text/html', html);
  data.setData('text/plain', text);
  try {
    return new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
  } catch {
    const event = new Event('paste', { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'clipboardData', { value: data });
    return event;
  }
}

/** What the editor made of markup from each road, as plain values. */
export async function noteInjectionProbe(): Promise<Record<string, unknown>> {
  const note = new BoardItem('note');
  note.text = MARKUP;
  let lastInput = '';
  const editor = new NoteEditor(note, 1, {
    onInput: (text) => (lastInput = text),
    onFinish: () => {},
    onFormatSize: () => {},
    onFormatAlignment: () => {},
    onWidthDragStart: () => {},
    onMoveDragStart: () => {},
  });
  try {
    const result: Record<string, unknown> = {
      shown: editor.text(),
      elementsAfterOpen: editor.textView.querySelectorAll(ELEMENTS).length,
      editable: editor.textView.getAttribute('contenteditable'),
    };
    editor.setText('');
    editor.focus();
    editor.textView.dispatchEvent(pasteEvent(MARKUP, 'a\r\nb\rc'));
    result.afterPaste = lastInput;
    editor.setText('');
    const drop = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
    drop.dataTransfer!.setData('text/html', `${MARKUP}<b>bold</b>`);
    drop.dataTransfer!.setData('text/plain', 'bold');
    editor.textView.dispatchEvent(drop);
    result.afterDrop = [lastInput, editor.textView.querySelectorAll(ELEMENTS).length];
    await new Promise((resolve) => setTimeout(resolve, 200));
    result.injected = (window as { __injected?: number }).__injected === 1;
    return result;
  } finally {
    editor.destroy();
  }
}
