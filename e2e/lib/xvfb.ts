// One virtual X display for the whole run, when the environment has none.
import { XVFB_SCRIPT } from './paths.ts';
import { Tracked, waitUntil } from './proc.ts';

export async function startXvfb(runTag: string): Promise<{ display: string; server: Tracked }> {
  // The project's Xvfb starter becomes Xvfb itself, which picks a free display number
  // and writes it to descriptor 3.
  const server = new Tracked('Xvfb', XVFB_SCRIPT, [], { runTag, stdio: ['ignore', 'pipe', 'pipe', 'pipe'] });
  let announced = '';
  server.child.stdio[3]?.on('data', (chunk: Buffer) => {
    announced += chunk.toString('utf8');
  });
  const number = await waitUntil(
    () => {
      if (!server.running) return undefined;
      const match = /^(\d+)\n/.exec(announced);
      return match?.[1];
    },
    {
      timeoutMs: 10_000,
      intervalMs: 50,
      describe: () =>
        server.running
          ? 'Xvfb did not report a display within 10 s'
          : `Xvfb failed to start: ${server.recentOutput().trim() || 'no output (is the xvfb package installed?)'}`,
    },
  ).catch(async (err) => {
    await server.stop(1000);
    throw err;
  });
  return { display: `:${number}`, server };
}
