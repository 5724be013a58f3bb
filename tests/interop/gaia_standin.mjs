// A loopback HTTP server standing in for the web hosts the sharing services talk to, for tests.
// Usage: node gaia_standin.mjs [--tls KEY CERT] [--limit SECONDS]
// Binds 127.0.0.1 on free ports and prints "http PORT" (and "https PORT" with --tls: the same
// routes over TLS with the given key and certificate). Ends on stdin EOF or after the limit.
//
// Routes (any method):
//   /status/CODE[?body=TEXT]       answers CODE with TEXT (default "status CODE")
//   /chunked?body=TEXT             200 with TEXT sent in pieces, without a length
//   /redirect                      302 to /status/200
//   /cut                           promises 1000 bytes, sends 10 and drops the connection
//   /stall                         promises 100 bytes and sends nothing
//   /big?size=N[&chunked=1]        200 with N bytes of "x"
//   /update-status/viewer-win64    the answer set by /set-update
//   /set-update?status=CODE        the request body becomes that answer, with CODE
//   /last-request                  JSON of the last request to any other route: method, path,
//                                  headers (the raw lines joined by "\n"), bodyLength
import http from 'node:http';
import https from 'node:https';
import fs from 'node:fs';

const args = process.argv.slice(2);
let tls = null;
let limitSeconds = 120;
for (let i = 0; i < args.length; ++i) {
  if (args[i] === '--tls') {
    tls = { key: fs.readFileSync(args[i + 1]), cert: fs.readFileSync(args[i + 2]) };
    i += 2;
  } else if (args[i] === '--limit') {
    limitSeconds = Number(args[++i]);
  }
}

let lastRequest = null;
let update = { status: 404, body: 'no update set' };
const sockets = new Set();

function answer(res, status, body, headers = {}) {
  const bytes = Buffer.from(body);
  res.writeHead(status, { 'Content-Type': 'text/plain', 'Content-Length': bytes.length, ...headers });
  res.end(bytes);
}

function handle(req, res, body) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const path = url.pathname;
  const query = url.searchParams;
  if (path === '/last-request') {
    return answer(res, 200, JSON.stringify(lastRequest ?? {}), { 'Content-Type': 'application/json' });
  }
  if (path === '/set-update') {
    update = { status: Number(query.get('status') ?? 200), body };
    return answer(res, 200, 'ok');
  }
  const lines = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) lines.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
  lastRequest = { method: req.method, path, headers: lines.join('\n'), bodyLength: body.length };

  if (path.startsWith('/status/')) {
    const code = Number(path.slice('/status/'.length));
    return answer(res, code, query.get('body') ?? `status ${code}`);
  }
  if (path === '/update-status/viewer-win64') return answer(res, update.status, update.body);
  if (path === '/chunked') {
    const text = query.get('body') ?? 'chunked';
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    const half = Math.floor(text.length / 2);
    res.write(text.slice(0, half));
    setTimeout(() => res.end(text.slice(half)), 20);
    return;
  }
  if (path === '/redirect') return answer(res, 302, 'moved', { Location: '/status/200' });
  if (path === '/cut') {
    res.writeHead(200, { 'Content-Length': 1000 });
    res.write('0123456789');
    setTimeout(() => res.socket.destroy(), 20);
    return;
  }
  if (path === '/stall') {
    res.writeHead(200, { 'Content-Length': 100 });
    res.flushHeaders();
    return;
  }
  if (path === '/big') {
    const bytes = Buffer.alloc(Number(query.get('size') ?? 0), 'x');
    if (query.get('chunked')) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      res.end(bytes);
    } else {
      answer(res, 200, bytes);
    }
    return;
  }
  answer(res, 404, 'not found');
}

function listener(req, res) {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => handle(req, res, Buffer.concat(chunks)));
}

function track(server) {
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  return server;
}

const servers = [track(http.createServer(listener))];
if (tls) servers.push(track(https.createServer(tls, listener)));

function stop() {
  for (const socket of sockets) socket.destroy();
  for (const server of servers) server.close();
  process.exit(0);
}

let listening = 0;
servers.forEach((server) => {
  server.listen(0, '127.0.0.1', () => {
    if (++listening < servers.length) return;
    servers.forEach((s, i) => process.stdout.write(`${i === 0 ? 'http' : 'https'} ${s.address().port}\n`));
  });
  server.on('error', (e) => {
    process.stderr.write(`gaia_standin: ${e.message}\n`);
    process.exit(1);
  });
});

process.stdin.on('end', stop);
process.stdin.resume();
setTimeout(stop, limitSeconds * 1000).unref();
