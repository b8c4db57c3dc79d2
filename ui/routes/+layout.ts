// Rendered only in the webview: no server, nothing rendered ahead of time.
export const ssr = false;
export const prerender = false;
