// The in-page "Save As" prompt of a plain browser without a save picker: the
// name to download under.

import { holdModal } from '../model/modalFlag.ts';

function element<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, className: string): HTMLElementTagNameMap[K] {
  const made = doc.createElement(tag);
  made.className = className;
  made.dataset.testid = className;
  return made;
}

/** Asks for a name; answers the field's text on Save, null on Cancel or a press outside the box. */
export function showBrowserSavePrompt(title: string, defaultPath: string, doc: Document = document): Promise<string | null> {
  return new Promise((resolve) => {
    const overlay = element(doc, 'div', 'browser-dialog-overlay');
    overlay.dataset.testid = 'browser-save-dialog';
    const box = element(doc, 'div', 'browser-dialog');
    const heading = element(doc, 'div', 'browser-dialog-title');
    heading.textContent = title;
    const field = element(doc, 'input', 'browser-dialog-path');
    field.type = 'text';
    field.value = defaultPath;
    const buttons = element(doc, 'div', 'browser-dialog-buttons');
    const cancel = element(doc, 'button', 'browser-dialog-cancel');
    cancel.type = 'button';
    cancel.textContent = 'Cancel';
    const save = element(doc, 'button', 'browser-dialog-confirm');
    save.type = 'button';
    save.textContent = 'Save';
    buttons.append(cancel, save);
    box.append(heading, field, buttons);
    overlay.append(box);

    const release = holdModal();
    const finish = (answer: string | null) => {
      overlay.remove();
      release();
      resolve(answer);
    };
    cancel.addEventListener('click', () => finish(null));
    save.addEventListener('click', () => finish(field.value));
    overlay.addEventListener('pointerdown', (event) => {
      if (event.target === overlay) finish(null);
    });

    doc.body.append(overlay);
    field.focus();
    field.select();
  });
}
