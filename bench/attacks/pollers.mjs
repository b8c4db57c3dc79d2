// The counts scenario's pollers, in a process of their own: the client that measures the
// other user's session reads must not wait behind the pollers' thousand answers a second
// in one event loop, or the figure would time this bench's JavaScript, not the service.
//
// Usage: node pollers.mjs PORT   (stdin: one JSON line [{ "slug", "token" }, …], later a
// line "measure")
// Polls each QBank's counts back to back, one connection per poller, until stdin closes;
// then writes one JSON line { "times": [ms, …], "statuses": [text, …] } of the answers
// after "measure" (before it is the warm-up) and exits.

import http from 'node:http';
import readline from 'node:readline';

const port = Number(process.argv[2]);
const times = [];
const statuses = [];
let polling = true;
let measuring = false;

function get(path, token, agent) {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const req = http.request({
      host: '127.0.0.1',
      port,
      path,
      headers: { Accept: 'application/json', Authorization: `Bearer ${token}` },
      agent,
    });
    req.once('error', reject);
    req.once('response', (res) => {
      res.resume();
      res.once('error', reject);
      res.once('end', () => resolve({ status: res.statusCode, ms: performance.now() - started }));
    });
    req.end();
  });
}

async function poll({ slug, token }) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  while (polling) {
    try {
      const res = await get(`/api/qbanks/${slug}/counts`, token, agent);
      if (measuring) {
        statuses.push(String(res.status));
        times.push(res.ms);
      }
    } catch (err) {
      if (measuring) statuses.push(err.code ?? 'error');
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  agent.destroy();
}

const lines = readline.createInterface({ input: process.stdin });
let pollers = [];
lines.on('line', (line) => {
  if (line === 'measure') measuring = true;
  else pollers = JSON.parse(line).map(poll);
});
lines.once('close', async () => {
  polling = false;
  await Promise.all(pollers);
  process.stdout.write(`${JSON.stringify({ times, statuses })}\n`);
});
