import { BrowserFileService } from './BrowserFileService.ts';
import type { FileService } from './FileService.ts';
import { HostFileService } from './HostFileService.ts';
import { getHostChannel, isHostFlagSet } from './hostChannel.ts';
import { createHostDialogs } from './hostDialogs.ts';
import { createHostFiles } from './hostFiles.ts';
import { showMessageDialog } from './showMessageDialog.ts';

/** The host's file service when the host flag is set, else the browser's. */
export function createFileService(): FileService {
  const channel = isHostFlagSet() ? getHostChannel() : null;
  if (!channel) return new BrowserFileService();
  return new HostFileService({ dialogs: createHostDialogs(channel), files: createHostFiles(channel), showMessage: showMessageDialog });
}
