import { readFileSync } from 'node:fs';
import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';

// The project's one settings file. CMake passes each build's service and site URLs in
// the environment; `./vk dev` passes the URL of the service it started.
const settings = JSON.parse(
  readFileSync(new URL('../project-settings.json', import.meta.url), 'utf8'),
) as {
  version: string;
  loopbackHost: string;
  servicePort: number;
  devServerPort: number;
};

const serviceUrl =
  process.env.VK_SERVICE_URL || `http://${settings.loopbackHost}:${settings.servicePort}`;
const siteUrl = process.env.VK_SITE_URL || serviceUrl;

// The modules of the first screen: the root frame, the start page that redirects and the
// sign-in screen. Everything these import statically is loaded before the first paint
// anyway, so it travels as one chunk instead of two dozen: every file is a round trip
// through the host's app-origin handler. What other screens alone import stays in their
// own chunks and arrives only when the router goes there.
const firstScreen = [
  '/routes/+layout.svelte',
  '/routes/+layout.ts',
  '/routes/+page.svelte',
  '/routes/auth/+page.svelte',
];

type ModuleInfo = { isEntry: boolean; importedIds: readonly string[] } | null;

function firstScreenChunk() {
  let members: Set<string> | null = null;
  return (
    id: string,
    {
      getModuleIds,
      getModuleInfo,
    }: {
      getModuleIds: () => IterableIterator<string>;
      getModuleInfo: (id: string) => ModuleInfo;
    },
  ) => {
    if (!members) {
      members = new Set();
      const todo = [...getModuleIds()].filter((m) => firstScreen.some((f) => m.endsWith(f)));
      while (todo.length) {
        const next = todo.pop()!;
        if (members.has(next)) continue;
        members.add(next);
        todo.push(...(getModuleInfo(next)?.importedIds ?? []));
      }
    }
    // Entries (the kit's start and app files, the route nodes) keep files of their own.
    if (!members.has(id) || getModuleInfo(id)?.isEntry) return undefined;
    return 'first-screen';
  };
}

export default defineConfig({
  plugins: [tailwindcss(), sveltekit()],
  define: {
    __VK_SERVICE_URL__: JSON.stringify(serviceUrl),
    __VK_SITE_URL__: JSON.stringify(siteUrl),
    __VK_VERSION__: JSON.stringify(settings.version),
  },
  build: {
    // Fonts and images stay files: the host serves them by path, and the
    // unicode-range split only pays off when each face is its own fetch.
    assetsInlineLimit: 0,
    rollupOptions: { output: { manualChunks: firstScreenChunk() } },
  },
  server: {
    // The development build of the host loads its pages from exactly here.
    host: settings.loopbackHost,
    port: settings.devServerPort,
    strictPort: true,
  },
  test: {
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', '.svelte-kit/**', 'build/**'],
    environment: 'node',
  },
});
