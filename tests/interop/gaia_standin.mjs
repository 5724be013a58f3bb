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
//   /drip?bytes=N&everyMs=M        200 promising N bytes (default 1000000), one sent every M ms
//                                  (default 100): never stalled, done only after N × M ms
//   /drip-config?match=TEXT&count=K&bytes=N&everyMs=M
//                                  the next K requests to any route whose path holds TEXT (the
//                                  hub's included, /drip-* excepted) drip like /drip instead
//   /drip-stats                    JSON {"dripped": requests dripped since the last drip-config}
//   /big?size=N[&chunked=1]        200 with N bytes of "x"
//   /update-status/viewer-win64    the answer set by /set-update
//   /set-update?status=CODE        the request body becomes that answer, with CODE
//   /last-request                  JSON of the last request to any other route: method, path,
//                                  headers (the raw lines joined by "\n"), bodyLength
//
// A Gaia hub, checking tokens as a real one does (its requests stay out of /last-request, as
// they carry bearer tokens):
//   /hub_info                      read prefix "<origin>/read/" and the challenge text
//   POST /store/ADDRESS/NAME       202 {"publicURL","etag"}; 401 for a token that fails the
//                                  checks, 403 for ".." in the path, 409 while another write to
//                                  the path runs, 413 over the size limit
//   POST /revoke-all/ADDRESS       body {"oldestValidTimestamp": SECONDS}, with a token the hub
//                                  takes for ADDRESS: 202, and from then on the bucket refuses
//                                  (401) every token without an "iat" or with an older one
//   GET /read/ADDRESS/NAME         the stored bytes, or 404 with a JSON error body
//   /hub-config?info=normal|404|notjson|empty|ftp|null|hang&megabytes=M&delayMs=D&prefix=TEXT
//                                  how /hub_info answers (null: a null read prefix; hang: never,
//                                  not even a status line, the connection held open), the size
//                                  limit, a delay per store, TEXT as the read prefix of a normal
//                                  answer; also clears the files, the failures, the revocations
//                                  and the counts
//   /hub-fail?path=NAME&status=CODE&count=K
//                                  the first K stores of NAME answer CODE (201 stores too)
//   /hub-fail?nth=N&status=CODE&count=K
//                                  the same for the N-th name stored since the last hub-config
//                                  (counting from 1), whatever it will be
//   /hub-stats?path=NAME           flat JSON: infoRequests, attempts (stores of NAME), conflicts
//                                  (stores of NAME refused with 409), maxRunning (most stores
//                                  running at once), stored (objects held), and
//                                  of the last store its
//                                  address, name, contentType, claims (the token's claim names
//                                  in order, joined by ","), iss, salt, hubUrl and status; never
//                                  the token itself
//   /hub-count?prefix=P            flat JSON: requests (to /hub_info, /store and /read since the
//                                  start, never reset) and prefixed (objects held whose name
//                                  after the address starts with P)
//   /hub-log                       one line per request to /hub_info, /store and /read since the
//                                  start, in the order they arrived: "SEQ MS METHOD PATH", SEQ
//                                  counting from 1, MS the milliseconds since the stand-in began
import http from 'node:http';
import https from 'node:https';
import fs from 'node:fs';
import jsontokens from 'jsontokens';
import { publicKeyToBtcAddress } from '@stacks/encryption';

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

const hubDefaults = () => ({
  info: 'normal',
  megabytes: 20.5,
  delayMs: 0,
  files: new Map(),
  failures: new Map(),
  writing: new Set(),
  running: 0,
  maxRunning: 0,
  infoRequests: 0,
  attempts: {},
  conflicts: {},
  revoked: new Map(),
  seen: new Set(),
  nthFailures: [],
  last: null,
});
let hub = hubDefaults();
let hubRequests = 0;
const hubLog = [];
const started = Date.now();

const challengeText = JSON.stringify(['gaiahub', '0', '127.0.0.1', 'blockstack_storage_please_sign']);
const originOf = (req) => `${req.socket.encrypted ? 'https' : 'http'}://${req.headers.host}`;

// JSON sent in two pieces without a length, as the hub's server does.
function hubAnswer(res, status, value) {
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json' });
  const half = Math.floor(text.length / 2);
  res.write(text.slice(0, half));
  res.end(text.slice(half));
}
const hubError = (res, status, message, error) => hubAnswer(res, status, { message, error });

// The real hub's checks of a v1 bearer token for a write to address. The JWT header and the salt
// are not looked at. Fills record with what the token claimed.
function tokenError(req, address, record) {
  const auth = req.headers.authorization ?? '';
  const match = /^bearer v1:(.+)$/i.exec(auth);
  if (!match) return 'no v1 bearer token';
  let decoded;
  try {
    decoded = jsontokens.decodeToken(match[1]);
  } catch (e) {
    return 'token not decodable';
  }
  const payload = decoded.payload ?? {};
  record.claims = Object.keys(payload);
  record.iss = payload.iss;
  record.salt = payload.salt;
  record.hubUrl = payload.hubUrl;
  if (typeof payload.iss !== 'string') return 'no issuer';
  let signer;
  try {
    signer = publicKeyToBtcAddress(payload.iss);
  } catch (e) {
    return 'issuer is no public key';
  }
  if (signer !== address) return 'token is for another address';
  let verified = false;
  try {
    verified = new jsontokens.TokenVerifier('ES256K', payload.iss).verify(match[1]);
  } catch (e) {
    verified = false;
  }
  if (!verified) return 'bad signature';
  if (payload.gaiaChallenge !== challengeText) return 'wrong challenge';
  if (payload.hubUrl !== originOf(req)) return 'wrong hubUrl';
  const oldest = hub.revoked.get(address);
  if (oldest !== undefined) {
    if (typeof payload.iat !== 'number') return 'the bucket requires a token with a creation time';
    if (payload.iat < oldest) return 'the token was issued before the bucket revoked its tokens';
  }
  return null;
}

function store(req, res, body, address, name) {
  hub.attempts[name] = (hub.attempts[name] ?? 0) + 1;
  if (!hub.seen.has(name)) {
    hub.seen.add(name);
    for (const f of hub.nthFailures) if (f.nth === hub.seen.size) hub.failures.set(name, { status: f.status, count: f.count });
  }
  const record = { address, name, contentType: req.headers['content-type'] ?? '' };
  hub.last = record;
  const finish = (status, value) => {
    record.status = status;
    hubAnswer(res, status, value);
  };
  if (req.url.includes('..')) return finish(403, { message: 'path contains ..', error: 'PermissionError' });
  const failure = hub.failures.get(name);
  let status = 202;
  if (failure && failure.count > 0) {
    failure.count -= 1;
    if (failure.status !== 201) return finish(failure.status, { message: 'injected', error: 'InjectedError' });
    status = 201;
  }
  const problem = tokenError(req, address, record);
  if (problem) return finish(401, { message: problem, error: 'ValidationError' });
  if (body.length > hub.megabytes * 1024 * 1024) return finish(413, { message: 'too large', error: 'PayloadTooLargeError' });
  const key = `${address}/${name}`;
  if (hub.writing.has(key)) {
    hub.conflicts[name] = (hub.conflicts[name] ?? 0) + 1;
    return finish(409, { message: 'concurrent write', error: 'ConflictError' });
  }
  hub.writing.add(key);
  hub.running += 1;
  hub.maxRunning = Math.max(hub.maxRunning, hub.running);
  setTimeout(() => {
    hub.running -= 1;
    hub.writing.delete(key);
    hub.files.set(key, body);
    finish(status, { publicURL: `${originOf(req)}/read/${key}`, etag: `"${body.length}"` });
  }, hub.delayMs);
}

// The bucket's tokens made before the given time are revoked, as the hub's /revoke-all does.
function revokeAll(req, res, body, address) {
  let oldest;
  try {
    oldest = Number.parseInt(JSON.parse(body.toString('utf8')).oldestValidTimestamp, 10);
  } catch (e) {
    oldest = NaN;
  }
  if (!Number.isFinite(oldest) || oldest < 0)
    return hubError(res, 400, 'Invalid JSON: missing oldestValidTimestamp', 'InvalidInputError');
  const problem = tokenError(req, address, {});
  if (problem) return hubError(res, 401, problem, 'ValidationError');
  hub.revoked.set(address, oldest);
  hubAnswer(res, 202, { status: 'success' });
}

// True when the request was one of the hub's.
function handleHub(req, res, body, path, query) {
  if (path === '/hub-config') {
    hub = hubDefaults();
    hub.info = query.get('info') ?? 'normal';
    if (query.has('megabytes')) hub.megabytes = Number(query.get('megabytes'));
    if (query.has('delayMs')) hub.delayMs = Number(query.get('delayMs'));
    if (query.has('prefix')) hub.prefix = query.get('prefix');
    answer(res, 200, 'ok');
  } else if (path === '/hub-fail') {
    const failure = { status: Number(query.get('status')), count: Number(query.get('count') ?? 1) };
    if (query.has('nth')) hub.nthFailures.push({ ...failure, nth: Number(query.get('nth')) });
    else hub.failures.set(query.get('path'), failure);
    answer(res, 200, 'ok');
  } else if (path === '/hub-stats') {
    const last = hub.last ?? {};
    const stats = {
      infoRequests: hub.infoRequests,
      maxRunning: hub.maxRunning,
      attempts: hub.attempts[query.get('path')] ?? 0,
      conflicts: hub.conflicts[query.get('path')] ?? 0,
      stored: hub.files.size,
      address: last.address ?? '',
      name: last.name ?? '',
      contentType: last.contentType ?? '',
      claims: (last.claims ?? []).join(','),
      iss: last.iss ?? '',
      salt: last.salt ?? '',
      hubUrl: last.hubUrl ?? '',
      status: last.status ?? 0,
    };
    answer(res, 200, JSON.stringify(stats), { 'Content-Type': 'application/json' });
  } else if (path === '/hub_info') {
    hub.infoRequests += 1;
    const info = {
      challenge_text: challengeText,
      latest_auth_version: 'v1',
      max_file_upload_size_megabytes: hub.megabytes,
      read_url_prefix: `${originOf(req)}/read/`,
    };
    if (typeof hub.prefix === 'string') info.read_url_prefix = hub.prefix;
    if (hub.info === 'hang') return true;  // the socket closes when the client gives up or we stop
    if (hub.info === '404') hubError(res, 404, 'no such route', 'NotFoundError');
    else if (hub.info === 'notjson') answer(res, 200, 'hub information follows soon');
    else if (hub.info === 'empty') hubAnswer(res, 200, {});
    else if (hub.info === 'ftp') hubAnswer(res, 200, { ...info, read_url_prefix: 'ftp://127.0.0.1/read/' });
    else if (hub.info === 'null') hubAnswer(res, 200, { ...info, read_url_prefix: null });
    else hubAnswer(res, 200, info);
  } else if (path.startsWith('/store/') && req.method === 'POST') {
    const [address, ...rest] = path.slice('/store/'.length).split('/');
    store(req, res, body, address, rest.join('/'));
  } else if (path.startsWith('/revoke-all/') && req.method === 'POST') {
    revokeAll(req, res, body, path.slice('/revoke-all/'.length).replace(/\/$/, ''));
  } else if (path.startsWith('/read/') && req.method === 'GET') {
    const file = hub.files.get(path.slice('/read/'.length));
    if (file) answer(res, 200, file, { 'Content-Type': 'application/octet-stream' });
    else hubError(res, 404, 'File not found', 'NotFoundError');
  } else {
    return false;
  }
  return true;
}

// An answer of bytes bytes, one every everyMs: a peer slow enough to hold a request for ever
// without ever stalling it.
function dripAnswer(res, bytes, everyMs) {
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes });
  res.flushHeaders();
  let sent = 0;
  const timer = setInterval(() => {
    if (sent === bytes) {
      clearInterval(timer);
      return res.end();
    }
    res.write('x');
    sent += 1;
  }, everyMs);
  res.on('close', () => clearInterval(timer));
}
let drip = { match: '', count: 0, bytes: 1000000, everyMs: 100, dripped: 0 };
const dripSettings = (query) => ({
  bytes: Number(query.get('bytes') ?? 1000000),
  everyMs: Number(query.get('everyMs') ?? 100),
});

function handle(req, res, body) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const path = url.pathname;
  const query = url.searchParams;
  if (path === '/hub_info' || path.startsWith('/store/') || path.startsWith('/read/')) {
    hubRequests += 1;
    hubLog.push(`${hubRequests} ${Date.now() - started} ${req.method} ${path}`);
  }
  if (path === '/hub-log') return answer(res, 200, hubLog.map((line) => `${line}\n`).join(''));
  if (path === '/hub-count') {
    const prefix = query.get('prefix') ?? '';
    const prefixed = [...hub.files.keys()].filter((key) => key.slice(key.indexOf('/') + 1).startsWith(prefix)).length;
    return answer(res, 200, JSON.stringify({ requests: hubRequests, prefixed }), { 'Content-Type': 'application/json' });
  }
  if (path === '/drip-config') {
    drip = { match: query.get('match') ?? '', count: Number(query.get('count') ?? 1), ...dripSettings(query), dripped: 0 };
    return answer(res, 200, 'ok');
  }
  if (path === '/drip-stats') {
    return answer(res, 200, JSON.stringify({ dripped: drip.dripped }), { 'Content-Type': 'application/json' });
  }
  if (drip.count > 0 && drip.match !== '' && path.includes(drip.match)) {
    drip.count -= 1;
    drip.dripped += 1;
    return dripAnswer(res, drip.bytes, drip.everyMs);
  }
  if (handleHub(req, res, body, path, query)) return;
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
  if (path === '/drip') {
    const settings = dripSettings(query);
    return dripAnswer(res, settings.bytes, settings.everyMs);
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
