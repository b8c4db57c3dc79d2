// The host's invoke bridge, for the few things only the desktop can do. Outside the
// host (the dev server in a browser) there is no bridge, and every call says so in words.

interface Bridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

function bridge(): Bridge | null {
  const found = (globalThis as { vornKeldra?: Bridge }).vornKeldra;
  return found && typeof found.invoke === 'function' ? found : null;
}

/** The bridge rejects with a text; anything else is turned into one. */
function reason(error: unknown): string {
  if (typeof error === 'string' && error !== '') return error;
  if (error instanceof Error && error.message) return error.message;
  return 'The desktop did not say why.';
}

export class NativeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'NativeError';
  }
}

export async function invoke<T>(command: string, args: Record<string, unknown>): Promise<T> {
  const found = bridge();
  if (!found) throw new NativeError('This needs the desktop app.');
  try {
    return (await found.invoke(command, args)) as T;
  } catch (error) {
    throw new NativeError(reason(error));
  }
}

export type SaveResult = { saved: true; name: string } | { saved: false };

/** Asks the desktop's save dialog for a place and writes `text` there, whole or not at all. */
export async function saveTextFile(suggestedName: string, text: string): Promise<SaveResult> {
  const answer = await invoke<{ saved?: unknown; name?: unknown } | null>('dialog:save_text', {
    suggestedName,
    text,
  });
  if (answer && answer.saved === true) {
    return { saved: true, name: typeof answer.name === 'string' ? answer.name : suggestedName };
  }
  return { saved: false };
}
