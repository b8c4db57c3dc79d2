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
