// A stand-in for the outside services the engine calls (the maker's suite
// service, and the payment and messaging providers): a real HTTP server on a
// loopback port that records every request and answers as a test tells it.
// Point the engine at it with startEngine({ env: service.env() }).
//
// Built-in answers (anything else: 404 {"ok":false,"error":"Not found."}):
//   POST /api/suite/support-ticket   {"ok":true,"ticket_ref":"TCK-00000n"}
//   POST /api/suite/error-report     {"ok":true,"received":true}
// `reply(method, path, answer)` sets an answer: an object (sent as JSON with
// status 200), or a function (request) -> {status, body} | object. A path
// ending in "*" matches every path that begins with the rest.
import { createServer } from 'node:http';

export async function startStandInService() {
  const requests = [];
  const answers = [];
  let tickets = 0;
  const server = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      const url = new URL(req.url, 'http://stand-in');
      const request = { method: req.method, path: url.pathname, query: url.search.slice(1), headers: req.headers, body };
      try {
        request.json = body ? JSON.parse(body) : null;
      } catch {
        request.json = null;
      }
      requests.push(request);
      let status = 200;
      let out;
      const match = answers.find((a) => a.method === req.method && (a.path.endsWith('*') ? request.path.startsWith(a.path.slice(0, -1)) : a.path === request.path));
      if (match) {
        const given = typeof match.answer === 'function' ? await match.answer(request) : match.answer;
        if (given && typeof given === 'object' && 'status' in given && 'body' in given) {
          status = given.status;
          out = given.body;
        } else out = given;
      } else if (req.method === 'POST' && request.path === '/api/suite/support-ticket') {
        tickets += 1;
        out = { ok: true, ticket_ref: `TCK-${String(tickets).padStart(6, '0')}` };
      } else if (req.method === 'POST' && request.path === '/api/suite/error-report') {
        out = { ok: true, received: true };
      } else {
        status = 404;
        out = { ok: false, error: 'Not found.' };
      }
      const text = typeof out === 'string' ? out : JSON.stringify(out);
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(text);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    requests,
    // The environment that points the engine's outside calls here.
    env: () => ({ ORVANE_API_BASE: base, ORVANE_PROVIDER_BASE: base, ORVANE_MSPACE_URL: `${base}/mspace/send` }),
    reply(method, path, answer) {
      answers.unshift({ method, path, answer });
    },
    // Requests received for a path (and method, when given).
    received(path, method) {
      return requests.filter((r) => r.path === path && (!method || r.method === method));
    },
    stop: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
