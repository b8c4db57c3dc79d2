import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// The host embeds whatever lands here; CMake names the folder through VK_UI_OUT.
const out = process.env.VK_UI_OUT || 'build';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // One start page answers every path (the host serves it for unknown paths),
    // so the router takes over on the client.
    adapter: adapter({ pages: out, assets: out, fallback: 'index.html', strict: true }),
    files: {
      // Everything lives directly in ui/. No error.html here on purpose: SvelteKit's
      // own fallback error document is the one we want.
      src: '.',
      assets: 'static',
      lib: 'core',
      routes: 'routes',
      appTemplate: 'app.html',
      hooks: { client: 'hooks.client' },
    },
    alias: {
      $core: 'core',
      $theme: 'theme',
      $screens: 'screens',
    },
    typescript: {
      // Type-check sources only, never the built bundle that lands beside them.
      config: (tsconfig) => {
        tsconfig.exclude = [...(tsconfig.exclude ?? []), '../build/**'];
      },
    },
    // Served at the root of vornkeldra://localhost/, so absolute /_app/… paths always resolve.
    paths: { relative: false },
  },
};

export default config;
