import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';

const serviceUrl = process.env.VK_SERVICE_URL || 'http://127.0.0.1:8787';
const siteUrl = process.env.VK_SITE_URL || serviceUrl;

export default defineConfig({
  plugins: [tailwindcss(), sveltekit()],
  define: {
    __VK_SERVICE_URL__: JSON.stringify(serviceUrl),
    __VK_SITE_URL__: JSON.stringify(siteUrl),
  },
  build: {
    // Fonts and images stay files: the host serves them by path, and the
    // unicode-range split only pays off when each face is its own fetch.
    assetsInlineLimit: 0,
  },
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
  },
  test: {
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', '.svelte-kit/**', 'build/**'],
    environment: 'node',
  },
});
