/** The host of the web site as a person reads it ("vornkeldra.app", or "127.0.0.1:8787"). */
export function hostOf(origin: string): string {
  try {
    return new URL(origin).host;
  } catch {
    return origin;
  }
}
