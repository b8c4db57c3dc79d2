// One virtual X display for the whole run, when the environment has none.
import { Tracked, waitUntil } from './proc.ts';

export async function startXvfb(runTag: string): Promise<{ display: string; server: Tracked }> {
  // -displayfd lets Xvfb pick a free display number and tell us which.
  const server = new Tracked(
    'Xvfb',
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'],
    { runTag, stdio: ['ignore', 'pipe', 'pipe', 'pipe'] },
  );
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
