// Checks our cryptography against independent implementations of the same formats:
// jsontokens (ES256K tokens), @stacks/encryption (ECIES envelopes, addresses) and @stacks/auth
// (the sign-in request and answer), plus Node's own crypto and zlib. Usage: node interop.js HELPER
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const zlib = require('node:zlib');
const path = require('node:path');

let peers;
try {
  peers = {
    jsontokens: require('jsontokens'),
    encryption: require('@stacks/encryption'),
    auth: require('@stacks/auth'),
  };
} catch (e) {
  console.error(`interop: the Node peers are missing (run scripts/test, which installs them): ${e.message}`);
  process.exit(1);
}
const { TokenSigner, TokenVerifier, decodeToken, SECP256K1Client } = peers.jsontokens;
const { encryptECIES, decryptECIES, publicKeyToBtcAddress, getPublicKeyFromPrivate, makeECPrivateKey } =
  peers.encryption;
const { makeAuthResponse, verifyAuthRequest } = peers.auth;

const helper = path.resolve(process.argv[2] || '');
const N = 0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141n;

function run(...args) {
  const out = execFileSync(helper, args, { encoding: 'utf8' });
  const result = {};
  for (const line of out.split('\n')) {
    const eq = line.indexOf('=');
    if (eq > 0) result[line.slice(0, eq)] = line.slice(eq + 1);
  }
  return result;
}

const hex = (s) => Buffer.from(s, 'utf8').toString('hex');
const b64u = (buf) => Buffer.from(buf).toString('base64url');
const fromB64u = (s) => Buffer.from(s, 'base64url');

// Our private key texts are minimal two's complement (66 digits when bit 255 is set, fewer for
// small keys); the peers expect exactly 64 digits.
function to64(key) {
  if (key.length === 66 && key.startsWith('00')) return key.slice(2);
  return key.padStart(64, '0');
}

// The same token with s replaced by n - s: the other valid form of its signature.
function withFlippedS(token) {
  const parts = token.split('.');
  const sig = fromB64u(parts[2]);
  assert.equal(sig.length, 64);
  const s = BigInt('0x' + sig.subarray(32).toString('hex'));
  const flipped = Buffer.concat([sig.subarray(0, 32), Buffer.from((N - s).toString(16).padStart(64, '0'), 'hex')]);
  return [parts[0], parts[1], b64u(flipped)].join('.');
}
const isHighS = (token) => BigInt('0x' + fromB64u(token.split('.')[2]).subarray(32).toString('hex')) > N / 2n;

const checks = [];
function check(name, fn) {
  checks.push([name, fn]);
}

// Keys of every text length: bit 255 set (66 digits), 64 digits, a small key, random ones.
const fixedKeys = [
  'f0e1d2c3b4a5968778695a4b3c2d1e0f00112233445566778899aabbccddeeff',
  '7fe1d2c3b4a5968778695a4b3c2d1e0f00112233445566778899aabbccddeeff',
  '0000a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e',
  '1',
];
const payload = { iss: 'did:btc-addr:x', jti: 'é€😀', n: 42, list: [1, 'two'] };
const plain = 'the application key: ' + 'k'.repeat(40);

check('our key texts, addresses, tokens and envelopes read in the peers', async () => {
  const lengths = new Set();
  for (const given of [...fixedKeys, '-', '-', '-', '-']) {
    const ours = run('make', given, JSON.stringify(payload), hex(plain));
    lengths.add(ours.privateKey.length);
    const key = to64(ours.privateKey);
    if (given !== '-') assert.equal(BigInt('0x' + key), BigInt('0x' + given));
    assert.equal(getPublicKeyFromPrivate(key), ours.publicKey);
    assert.equal(SECP256K1Client.derivePublicKey(key), ours.publicKey);
    assert.equal(publicKeyToBtcAddress(ours.publicKey), ours.address);

    // jsontokens verifies our token and its high-S form.
    assert.equal(new TokenVerifier('ES256K', ours.publicKey).verify(ours.token), true);
    assert.equal(new TokenVerifier('ES256K', ours.publicKey).verify(withFlippedS(ours.token)), true);
    assert.deepEqual(decodeToken(ours.token).payload, payload);
    const [fh, fp, fs] = ours.token.split('.');
    const forged = `${fh}.${fp}.${fs[0] === 'A' ? 'B' : 'A'}${fs.slice(1)}`;
    assert.equal(new TokenVerifier('ES256K', ours.publicKey).verify(forged), false);
    // The nonce is RFC 6979's: jsontokens' signature of the same input is ours up to the half of s.
    const [h, p, s] = ours.token.split('.');
    const theirs = SECP256K1Client.signHash(crypto.createHash('sha256').update(`${h}.${p}`).digest(), key);
    assert.ok(theirs === s || withFlippedS(`${h}.${p}.${theirs}`).split('.')[2] === s);

    // @stacks/encryption decrypts our envelope wrapped in its cipher object.
    const c = Buffer.from(ours.ecies, 'hex');
    const cipherObject = {
      iv: c.subarray(0, 16).toString('hex'),
      ephemeralPK: c.subarray(16, 49).toString('hex'),
      mac: c.subarray(49, 81).toString('hex'),
      cipherText: c.subarray(81).toString('hex'),
      wasString: true,
    };
    assert.equal(await decryptECIES(key, cipherObject), plain);
  }
  assert.ok(lengths.has(66) && lengths.has(64) && lengths.has(2), [...lengths].join());
});

check('tokens signed by jsontokens, and their high-S forms, verify with us', async () => {
  const key = makeECPrivateKey();
  const pub = SECP256K1Client.derivePublicKey(key);
  let highS = 0;
  for (let i = 0; i < 8; i++) {
    const token = new TokenSigner('ES256K', key).sign({ ...payload, n: i });
    if (isHighS(token)) highS++;
    for (const form of [token, withFlippedS(token)]) {
      const r = run('verify', pub, form);
      assert.equal(r.decoded, '1');
      assert.equal(r.verified, '1', form);
      assert.deepEqual(JSON.parse(Buffer.from(r.payload, 'hex').toString('utf8')), { ...payload, n: i });
    }
    const other = SECP256K1Client.derivePublicKey(makeECPrivateKey());
    assert.equal(run('verify', other, token).verified, '0');
  }
  console.log(`  (${highS} of 8 jsontokens signatures were high-S as signed)`);
});

check('a sign-in answer of @stacks/auth with a raw-deflated payload', async () => {
  const transit = run('make', '-', '{}', '00');
  for (let i = 0; i < 4; i++) {
    const userKey = makeECPrivateKey();
    const userPub = getPublicKeyFromPrivate(userKey);
    const appKey = makeECPrivateKey();
    const answer = await makeAuthResponse(
      userKey, { name: 'Person' }, { email: 'person@example.invalid', profileUrl: null }, null, appKey,
      Date.now() + 3600000, transit.publicKey, 'https://hub.example.invalid', null, null);
    const [h, p, s] = answer.split('.');
    // The sign-in redirect page sends the claims raw-deflated; the signature stays the original's.
    const deflated = [h, b64u(zlib.deflateRawSync(fromB64u(p))), s].join('.');
    const r = run('signin', transit.privateKey, userPub, deflated);
    assert.equal(r.decoded, '1');
    assert.equal(r.verified, '1');
    assert.equal(r.iss, `did:btc-addr:${r.address}`);
    assert.equal(r.decrypted, '1');
    assert.equal(BigInt('0x' + r.appKey), BigInt('0x' + appKey));
    assert.equal(to64(r.appKey), appKey);
  }
});

check("@stacks/auth's verifyAuthRequest accepts our sign-in request", async () => {
  for (let i = 0; i < 3; i++) {
    const transit = run('make', '-', '{}', '00');
    const r = run('request', transit.privateKey);
    assert.ok(r.url.endsWith(`/auth?authRequest=${r.token}`), r.url);
    assert.equal(await verifyAuthRequest(r.token), true);
    const { payload } = decodeToken(r.token);
    assert.deepEqual(payload.public_keys, [transit.publicKey]);
    assert.equal(payload.iss, `did:btc-addr:${transit.address}`);
    assert.deepEqual(payload.scopes, ['store_write', 'publish_data']);
    assert.equal(payload.vlv, '8');
    // The peer does check: the same request with a claim changed after signing fails.
    const [h, , s] = r.token.split('.');
    const changed = [h, b64u(JSON.stringify({ ...payload, vlv: '9' })), s].join('.');
    assert.equal(await verifyAuthRequest(changed), false);
  }
});

check("answers of @stacks/auth's makeAuthResponse are taken by our sign-in client", async () => {
  const transit = run('make', '-', '{}', '00');
  const otherTransit = run('make', '-', '{}', '00');
  let highS = 0;
  for (const hubUrl of ['https://hub.example.invalid', null, 'https://hub.example.invalid', null]) {
    const userKey = makeECPrivateKey();
    const appKey = makeECPrivateKey();
    const answer = await makeAuthResponse(
      userKey, { name: 'Person', apps: { x: 'y' } }, { email: 'person@example.invalid', profileUrl: null },
      null, appKey, Date.now() + 3600000, transit.publicKey, hubUrl, null, null);
    // As the redirect page passes it on: the claims raw-deflated, the signature the original's.
    const redirected = (token) => {
      const [h, p, s] = token.split('.');
      return [h, b64u(zlib.deflateRawSync(fromB64u(p))), s].join('.');
    };
    for (const form of [answer, withFlippedS(answer)]) {
      if (isHighS(form)) highS++;
      const r = run('answer', transit.privateKey, redirected(form));
      assert.equal(r.code, '0');
      assert.equal(r.active, '1');
      assert.equal(to64(r.appKey), appKey);
      assert.equal(r.hubUrl, hubUrl ?? '');
      assert.equal(r.username, '');
    }
    // Tested against another request's transit key, or carrying changed claims, it is refused
    // and nothing is taken.
    const other = run('answer', otherTransit.privateKey, redirected(answer));
    assert.deepEqual([other.code, other.active, other.hubUrl], ['8', '0', 'unchanged']);
    const [h, p, s] = answer.split('.');
    const claims = JSON.parse(fromB64u(p).toString('utf8'));
    const changed = [h, b64u(JSON.stringify({ ...claims, hubUrl: 'https://elsewhere.invalid' })), s].join('.');
    const forged = run('answer', transit.privateKey, redirected(changed));
    assert.deepEqual([forged.code, forged.active, forged.hubUrl], ['5', '0', 'unchanged']);
  }
  assert.equal(highS, 4);
});

check("envelopes of @stacks/encryption's encryptECIES decrypt with us", async () => {
  const ours = run('make', fixedKeys[0], '{}', '00');
  for (const content of ['', 'x', 'sixteen bytes!!!', 'é€😀'.repeat(20)]) {
    const envelope = await encryptECIES(ours.publicKey, Buffer.from(content, 'utf8'), true);
    const r = run('decrypt', ours.privateKey, hex(JSON.stringify(envelope)));
    assert.equal(r.decrypted, '1');
    assert.equal(Buffer.from(r.plain, 'hex').toString('utf8'), content);
    envelope.mac = envelope.mac.replace(/^./, (c) => (c === '0' ? '1' : '0'));
    assert.equal(run('decrypt', ours.privateKey, hex(JSON.stringify(envelope))).decrypted, '0');
  }
});

check("Node's crypto and zlib read our AES, password and deflate outputs", async () => {
  for (const size of [0, 15, 16, 1000]) {
    const data = crypto.randomBytes(size);
    const text = Buffer.concat([data, Buffer.from('{"a":1}'.repeat(50))]);
    const aesKey = crypto.randomBytes(32);
    const password = 'Ab3dE6gH9k';
    const salt = '1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH';
    const r = run('symmetric', aesKey.toString('hex').toUpperCase(), password, salt, text.toString('hex'));
    const decrypt = (key, iv, body) => {
      const d = crypto.createDecipheriv('aes-256-cbc', key, iv);
      return Buffer.concat([d.update(body), d.final()]);
    };
    const aes = Buffer.from(r.aes, 'hex');
    assert.equal(aes.length, text.length - (text.length % 16) + 32);
    assert.deepEqual(decrypt(aesKey, aes.subarray(0, 16), aes.subarray(16)), text);
    const derived = crypto.pbkdf2Sync(password, salt, 60000, 48, 'sha256');
    const withIV = Buffer.from(r.passwordWithIV, 'hex');
    assert.deepEqual(decrypt(derived.subarray(0, 32), withIV.subarray(0, 16), withIV.subarray(16)), text);
    assert.deepEqual(decrypt(derived.subarray(0, 32), derived.subarray(32), Buffer.from(r.passwordBare, 'hex')), text);
    assert.deepEqual(zlib.inflateRawSync(Buffer.from(r.rawDeflate, 'hex')), text);
    assert.deepEqual(zlib.inflateSync(Buffer.from(r.zlib, 'hex')), text);
  }
});

(async () => {
  let passed = 0;
  let failed = 0;
  for (const [name, fn] of checks) {
    try {
      await fn();
      passed++;
      console.log(`ok: ${name}`);
    } catch (e) {
      failed++;
      console.log(`FAILED: ${name}\n${e.stack || e}`);
    }
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})();
