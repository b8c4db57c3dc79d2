// Rendered only in the webview: no server, nothing rendered ahead of time.
export const ssr = false;
export const prerender = false;
// "/dashboard/" is the same screen as "/dashboard"; keep whatever the user typed.
export const trailingSlash = 'ignore';
