// See https://svelte.dev/docs/kit/types#app.d.ts

declare global {
  /** Base URL of the study service, fixed at build time (VK_SERVICE_URL). */
  const __VK_SERVICE_URL__: string;
  /** Origin of the product's web site, fixed at build time (VK_SITE_URL). */
  const __VK_SITE_URL__: string;
  /** The program's version (project-settings.json). */
  const __VK_VERSION__: string;

  namespace App {
    // interface Error {}
    // interface Locals {}
    // interface PageData {}
    // interface PageState {}
    // interface Platform {}
  }
}

export {};
