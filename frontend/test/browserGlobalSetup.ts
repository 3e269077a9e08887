import { createServer, type ViteDevServer } from 'vite';
import type { TestProject } from 'vitest/node';

// One Vite server for the whole browser layer: it serves the page's sources
// on 127.0.0.1 (a secure context), so a test can import any module in
// Chromium and run it against the real decoders and canvas.
let server: ViteDevServer | undefined;

export async function setup(project: TestProject): Promise<void> {
  server = await createServer({
    configFile: 'vite.config.ts',
    logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
  });
  await server.listen();
  const address = server.httpServer?.address();
  if (!address || typeof address === 'string') throw new Error('vite server has no port');
  project.provide('pageOrigin', `http://127.0.0.1:${address.port}`);
}

export async function teardown(): Promise<void> {
  await server?.close();
}

declare module 'vitest' {
  export interface ProvidedContext {
    pageOrigin: string;
  }
}
