// One automation run over a board window's `__kolvex`, the same in
// Chromium (Playwright) and in the host (its test control's eval). It is
// the body of an async function: the runner defines `sceneText` (a sample
// board's text) before it and reads the answer, a list of failed checks
// (empty when all passed) and the figures it saw.
const k = window.__kolvex;
const failures = [];
const expect = (name, isOk, seen) => {
  if (!isOk) failures.push(`${name}: ${JSON.stringify(seen)}`);
};

const loaded = await k.loadSceneText(sceneText);
const ids = k.sceneItemIDs();
expect('the sample board has three items', loaded.scene.items.length === 3 && ids.length === 3, ids);
expect('a freshly loaded board is clean', k.isDirty() === false, k.isDirty());

k.selectItems([ids[1]]);
expect('Delete is enabled with a selection', k.commandEnabled('delete') === true, k.commandEnabled('delete'));
expect('command answers true', k.command('delete') === true, null);
const afterDelete = k.sceneItemIDs();
expect('Delete removes the selected item', afterDelete.length === 2 && !afterDelete.includes(ids[1]), afterDelete);
expect('the last command is Delete', k.lastExecutedCommand() === 'delete', k.lastExecutedCommand());
expect('the board is dirty after Delete', k.isDirty() === true, k.isDirty());

k.command('undo');
const afterUndo = k.sceneItemIDs();
expect('Undo brings the item back in its place', JSON.stringify(afterUndo) === JSON.stringify(ids), afterUndo);
expect('Redo is available after Undo', k.canRedo() === true, k.canRedo());

k.showToast('Automation toast', 'error');
expect('showToast shows the text', k.toast() === 'Automation toast', k.toast());
expect('the toast has its kind', k.toastKind() === 'error', k.toastKind());
expect('the toast is visible', k.toastVisible() === true, k.toastVisible());
k.command('lockBoard');
expect('locking says so', k.toast() === 'Board locked' && k.toastKind() === 'info', [k.toast(), k.toastKind()]);
k.command('lockBoard');
expect('unlocking says so', k.toast() === 'Board unlocked', k.toast());

const stressed = await k.stress(10, 4);
const names = k.scene.items.map((item) => item.name);
expect('stress(10, 4) gives ten items', stressed.scene.items.length === 10 && names.length === 10, names);
expect('six small pictures, then four huge ones', names.join(',') === 'small-1.png,small-2.png,small-3.png,small-4.png,small-5.png,small-6.png,huge-1.png,huge-2.png,huge-3.png,huge-4.png', names);
expect('the stress camera', JSON.stringify(k.boardCamera()) === '{"center":{"x":0,"y":-120},"zoom":0.22}', k.boardCamera());

return { failures, viewport: k.viewport, dpr: k.dpr };
