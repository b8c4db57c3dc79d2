import type { HandleClientError } from '@sveltejs/kit';

// Every routing or loading failure ends up here; the console is the only record
// we keep, and the error page itself shows SvelteKit's status and message.
export const handleError: HandleClientError = ({ error, status, message }) => {
  console.error(`[${status}] ${message}`, error);
};
