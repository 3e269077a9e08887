import { BoardItem } from '../../frontend/model/BoardItem.ts';
import { joinPath } from '../../frontend/model/filePaths.ts';
import { yieldToPage } from '../../frontend/model/yieldToPage.ts';
import { exportItemImages } from '../../frontend/playback-export/exportItemImages.ts';
import { HostFolderExportTarget } from '../../frontend/playback-export/exportTargets.ts';
import { getHostChannel } from '../../frontend/platform/hostChannel.ts';
import { createHostDialogs } from '../../frontend/platform/hostDialogs.ts';
import { createHostFiles } from '../../frontend/platform/hostFiles.ts';
import { HostFileService } from '../../frontend/platform/HostFileService.ts';
import { gradientPicture } from '../../frontend/test/benchPictures.ts';

// The page side of Export Images into a granted host folder, bundled and
// handed to the host's test control (playbackExport.bench.ts drives it):
// the pictures go through the host's file service as the Export Images
// command writes them, beside the same bytes written bare to another
// granted folder. Each step is one call, so the driver reads the web
// process between steps.

const state: { items: BoardItem[]; written: string[] } = { items: [], written: [] };

function fileService(): HostFileService {
  const channel = getHostChannel();
  if (!channel) throw new Error('no host channel');
  return new HostFileService({ dialogs: createHostDialogs(channel), files: createHostFiles(channel), showMessage: async () => 'ok' });
}

/** The page's longest gap between turns while `work` runs, beside its time. */
async function timedWithStall(work: () => Promise<void>): Promise<{ ms: number; stallMs: number }> {
  const channel = new MessageChannel();
  let last = performance.now();
  let longest = 0;
  let running = true;
  channel.port1.onmessage = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) setTimeout(() => channel.port2.postMessage(0), 4);
  };
  channel.port2.postMessage(0);
  const start = performance.now();
  try {
    await work();
  } finally {
    running = false;
  }
  return { ms: performance.now() - start, stallMs: Math.max(longest, performance.now() - last) };
}

/** Grants a folder as the folder dialog would (the host's test build). */
export async function grantFolder(path: string): Promise<void> {
  await getHostChannel()!.callFramework('test.grantPath', { path, kind: 'folder' });
}

/** Makes `count` pictures holding one photo's JPEG bytes; answers the bytes of one. */
export async function buildPhotos(count: number, width: number, height: number): Promise<number> {
  const photo = await gradientPicture(width, height, 5, 'image/jpeg');
  state.items = Array.from({ length: count }, (_, i) => {
    const item = new BoardItem('image');
    item.name = `photo-${i}`;
    item.originalData = photo;
    item.originalUTI = 'public.jpeg';
    return item;
  });
  // The names the export writes, so that the bare writes can run first.
  state.written = state.items.map((item) => `${item.name}.jpg`);
  return photo.length;
}

/** Export Images of every picture into the folder, as the command runs it. */
export async function exportImages(folder: string): Promise<{ ms: number; stallMs: number; written: number; failures: string[] }> {
  const target = new HostFolderExportTarget({ files: fileService(), folder });
  let written: string[] = [];
  let failures: string[] = [];
  const figures = await timedWithStall(async () => {
    const result = await exportItemImages({ items: state.items, target, pngOf: async () => null, between: yieldToPage });
    written = result.written;
    failures = result.failures;
  });
  if (written.some((name, i) => name !== state.written[i])) failures.unshift(`wrote other names than the bare writes: ${written[0]}`);
  return { ...figures, written: written.length, failures: failures.slice(0, 3) };
}

/** The floor: the same files written one after another into the folder, with no name checks and no turns between. */
export async function bareWrites(folder: string): Promise<{ ms: number; stallMs: number }> {
  const files = fileService();
  return timedWithStall(async () => {
    for (let i = 0; i < state.written.length; i++) await files.writeBytes(joinPath(folder, state.written[i]), state.items[i].originalData!);
  });
}
