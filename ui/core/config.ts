// Build-time settings. This is the only module that reads the compile-time
// constants, so tests replace it with vi.mock('./config') instead of redefining globals.

function withoutTrailingSlash(url: string): string {
  return url.replace(/\/+$/, '');
}

/** Origin of the study service; request paths ("/api/…") are appended to it directly. */
export const serviceBaseUrl: string = withoutTrailingSlash(__VK_SERVICE_URL__);

/** Origin of the product's web site. */
export const siteUrl: string = withoutTrailingSlash(__VK_SITE_URL__);

/** Where learners write to the team. */
export const contactEmail = 'support@vornkeldra.app';

/** The version the account pages show. */
export const appVersion: string = __VK_VERSION__;
