// Plain HTTP calls from the test process. Each call has a connection of its own
// that this side closes once the answer is read: a connection closed by the
// server instead lingers in TIME_WAIT on the service port and can keep the next
// server from binding it, and a pooled one could outlive the server it went to.
import http from 'node:http';

export interface HttpAnswer {
  status: number;
  headers: http.IncomingHttpHeaders;
  text: string;
}

export function call(
  url: string,
  {
    method = 'GET',
    headers = {},
    body,
    timeoutMs = 10_000,
    localAddress,
  }: {
    method?: string;
    headers?: Record<string, string>;
    body?: string;
    timeoutMs?: number;
    /** The address the call comes from (any 127.x.y.z on loopback): another client's. */
    localAddress?: string;
  } = {},
): Promise<HttpAnswer> {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  return new Promise<HttpAnswer>((resolve, reject) => {
    const req = http.request(url, { method, headers, agent, timeout: timeoutMs, localAddress }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c: Buffer) => chunks.push(c));
      res.on('end', () =>
        resolve({ status: res.statusCode ?? 0, headers: res.headers, text: Buffer.concat(chunks).toString('utf8') }),
      );
      res.on('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error(`${method} ${url} got no answer within ${timeoutMs / 1000} s`)));
    req.on('error', reject);
    req.end(body);
  }).finally(() => agent.destroy());
}
