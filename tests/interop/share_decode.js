// Reads a share the way a receiver would, with Node's own crypto and zlib and @stacks/encryption,
// independently of our code. Answers lines of name=value; exits 1 with a message on stderr when
// anything does not check out.
//
// Usage:
//   node share_decode.js link LINK [PASSWORD]
//       decodes a share link: VLV, FN, KY (and SL for a link with a password)
//   node share_decode.js share HUB ACCOUNT_KEY HISTORY_NAME [EXPECTED_FILE]
//       HUB: the hub's origin (its /hub_info gives the read prefix); ACCOUNT_KEY: the account's
//       private key in hexadecimal; HISTORY_NAME: the history record's object name in the
//       account's folder. Decrypts the history record with the account key, then the manifest
//       it points at, checks that every part is named by the SHA-256 of its stored bytes, and
//       decrypts, joins and (by the manifest's recipe) inflates the parts. Answers FN, name,
//       size, parts, partSize, recipe, sha256 (of the file's bytes) and, with EXPECTED_FILE,
//       match=1 when the bytes equal that file's (exit 1 otherwise).
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const zlib = require('node:zlib');

const fail = (message) => {
  process.stderr.write(`share_decode: ${message}\n`);
  process.exit(1);
};
const put = (name, value) => process.stdout.write(`${name}=${value}\n`);

// Our key texts may carry a leading "00" or fewer than 64 digits.
function to64(key) {
  if (key.length === 66 && key.startsWith('00')) return key.slice(2);
  return key.padStart(64, '0');
}

// IV(16) then AES-256-CBC with PKCS#7.
function decryptAES(key, bytes) {
  if (bytes.length < 32 || bytes.length % 16 !== 0) fail(`ciphertext of ${bytes.length} bytes`);
  const d = crypto.createDecipheriv('aes-256-cbc', key, bytes.subarray(0, 16));
  return Buffer.concat([d.update(bytes.subarray(16)), d.final()]);
}

async function get(url) {
  const answer = await fetch(url);
  if (answer.status !== 200) fail(`GET ${url}: status ${answer.status}`);
  return Buffer.from(await answer.arrayBuffer());
}

function decodeLink(link, password) {
  const text = zlib.inflateRawSync(Buffer.from(link, 'base64url')).toString('utf8');
  let value = JSON.parse(text);
  if (value.VLV !== 8) fail(`VLV ${value.VLV}`);
  if ('SL' in value) {
    if (Object.keys(value).join() !== 'VLV,SL,CN') fail(`members ${Object.keys(value).join()}`);
    if (password === undefined) fail('the link needs a password');
    put('SL', value.SL);
    const derived = crypto.pbkdf2Sync(password, value.SL, 60000, 32, 'sha256');
    value = JSON.parse(decryptAES(derived, Buffer.from(value.CN, 'base64url')).toString('utf8'));
  }
  if (Object.keys(value).join() !== 'VLV,FN,KY') fail(`members ${Object.keys(value).join()}`);
  put('VLV', value.VLV);
  put('FN', value.FN);
  put('KY', value.KY);
}

async function decodeShare(hub, accountKey, historyName, expectedFile) {
  const { decryptECIES, getPublicKeyFromPrivate, publicKeyToBtcAddress } = require('@stacks/encryption');
  const key = to64(accountKey);
  const info = JSON.parse((await get(`${hub}/hub_info`)).toString('utf8'));
  const address = publicKeyToBtcAddress(getPublicKeyFromPrivate(key));

  // The history record: IV(16) ‖ ephemeral public key(33) ‖ MAC(32) ‖ ciphertext.
  const sealed = await get(`${info.read_url_prefix}${address}/${historyName}`);
  const record = JSON.parse(
    await decryptECIES(key, {
      iv: sealed.subarray(0, 16).toString('hex'),
      ephemeralPK: sealed.subarray(16, 49).toString('hex'),
      mac: sealed.subarray(49, 81).toString('hex'),
      cipherText: sealed.subarray(81).toString('hex'),
      wasString: true,
    }),
  );
  if (Object.keys(record).join() !== 'VLV,PK,FN,KY,SHPK,SHPA') fail(`record members ${Object.keys(record).join()}`);
  if (record.VLV !== 8) fail(`record VLV ${record.VLV}`);
  put('FN', record.FN);
  const shareKey = Buffer.from(record.KY, 'hex');
  if (shareKey.length !== 32) fail('the share key is not 32 bytes');
  // The share's folder belongs to the upload's own key.
  const folder = record.FN.slice(0, record.FN.lastIndexOf('/') + 1);
  if (folder !== `${info.read_url_prefix}${publicKeyToBtcAddress(getPublicKeyFromPrivate(to64(record.PK)))}/`)
    fail('the manifest is not in the folder of the record\'s key');

  const manifestBytes = decryptAES(shareKey, await get(record.FN));
  const manifest = JSON.parse(zlib.inflateRawSync(manifestBytes).toString('utf8'));
  put('name', manifest.Name);
  put('size', manifest.Size);
  put('parts', manifest.Parts.length);
  put('partSize', manifest.PartSize);
  put('recipe', (manifest.Recipe ?? []).join(','));

  const pieces = [];
  for (const [i, name] of manifest.Parts.entries()) {
    if (!/^[0-9a-f]{64}$/.test(name)) fail(`part ${i} is named "${name}"`);
    const stored = await get(folder + name);
    const digest = crypto.createHash('sha256').update(stored).digest('hex');
    if (digest !== name) fail(`part ${i}: SHA-256 ${digest} of the stored bytes is not its name`);
    const plain = decryptAES(shareKey, stored);
    if (i < manifest.Parts.length - 1 && plain.length !== manifest.PartSize) fail(`part ${i} holds ${plain.length} bytes`);
    pieces.push(plain);
  }
  let bytes = Buffer.concat(pieces);
  const recipe = manifest.Recipe ?? [];
  if (recipe.join() === 'deflateRaw') bytes = zlib.inflateRawSync(bytes);
  else if (recipe.length !== 0) fail(`unknown recipe ${recipe.join()}`);
  if (bytes.length !== manifest.Size) fail(`${bytes.length} bytes, the manifest says ${manifest.Size}`);
  put('sha256', crypto.createHash('sha256').update(bytes).digest('hex'));
  if (expectedFile !== undefined) {
    if (!bytes.equals(fs.readFileSync(expectedFile))) fail(`the bytes differ from ${expectedFile}`);
    put('match', 1);
  }
}

(async () => {
  const [command, ...args] = process.argv.slice(2);
  try {
    if (command === 'link' && args.length >= 1) decodeLink(args[0], args[1]);
    else if (command === 'share' && args.length >= 3) await decodeShare(args[0], args[1], args[2], args[3]);
    else fail('usage: share_decode.js link LINK [PASSWORD] | share HUB ACCOUNT_KEY HISTORY_NAME [EXPECTED_FILE]');
  } catch (e) {
    fail(e.message);
  }
})();
