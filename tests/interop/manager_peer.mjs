// The peer side of the sharing manager's tests: what the authenticator and a link's receiver do.
// Usage:
//   node manager_peer.mjs answer REQUEST_TOKEN HUB_URL|-
//     A sign-in answer of @stacks/auth for the request's transit key, its claims raw-deflated as
//     the viewer's redirect page passes them on. Prints "answer=TOKEN" and "appKey=HEX".
//   node manager_peer.mjs request REQUEST_TOKEN
//     What the authenticator reads of a sign-in request: @stacks/auth's verdict on it and, as
//     jsontokens decodes them, its claims domain_name, manifest_uri, redirect_uri and vlv.
//     Prints "verified=true|false" and "CLAIM=VALUE" lines.
//   node manager_peer.mjs open-short PASS ADDRESS CIPHER_HEX
//     Decrypts a stored long link with Node's crypto: AES-256-CBC under PBKDF2-HMAC-SHA256 of
//     the pass with the address as the salt, 60,000 rounds, the IV first. Prints "plain=TEXT".
import crypto from 'node:crypto';
import zlib from 'node:zlib';
import jsontokens from 'jsontokens';
import { makeAuthResponse, verifyAuthRequest } from '@stacks/auth';
import { makeECPrivateKey } from '@stacks/encryption';

const [command, ...args] = process.argv.slice(2);

if (command === 'answer') {
  const [request, hubUrl] = args;
  const { payload } = jsontokens.decodeToken(request);
  const transitPublicKey = payload.public_keys[0];
  const appKey = makeECPrivateKey();
  const answer = await makeAuthResponse(
    makeECPrivateKey(), { name: 'Person' }, { email: 'person@example.invalid', profileUrl: null }, null,
    appKey, Date.now() + 3600000, transitPublicKey, hubUrl === '-' ? null : hubUrl, null, null);
  const [h, p, s] = answer.split('.');
  const deflated = zlib.deflateRawSync(Buffer.from(p, 'base64url')).toString('base64url');
  process.stdout.write(`answer=${[h, deflated, s].join('.')}\nappKey=${appKey}\n`);
} else if (command === 'request') {
  const [request] = args;
  const { payload } = jsontokens.decodeToken(request);
  const verified = await verifyAuthRequest(request);
  process.stdout.write(`verified=${verified}\n`);
  for (const claim of ['domain_name', 'manifest_uri', 'redirect_uri', 'vlv'])
    process.stdout.write(`${claim}=${payload[claim]}\n`);
} else if (command === 'open-short') {
  const [pass, address, cipherHex] = args;
  const cipher = Buffer.from(cipherHex, 'hex');
  const key = crypto.pbkdf2Sync(pass, address, 60000, 32, 'sha256');
  const decipher = crypto.createDecipheriv('aes-256-cbc', key, cipher.subarray(0, 16));
  const plain = Buffer.concat([decipher.update(cipher.subarray(16)), decipher.final()]);
  process.stdout.write(`plain=${plain.toString('utf8')}\n`);
} else {
  process.stderr.write(`manager_peer: unknown command ${command}\n`);
  process.exit(2);
}
