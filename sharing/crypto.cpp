/*
 * Implements the secp256k1 key operations of the sharing services: key generation, hex import and
 * export, addresses, ECDSA signatures, ECIES encryption, AES-256-CBC with a raw key or a password,
 * ES256K JWTs and random texts. Every curve call goes through the single context from Context(),
 * and keys derived for ECIES come from one SHA-512 split by DeriveSharedKeys, so EncryptECIES and
 * DecryptECIESCore must keep the same byte layout and MAC input order. Private scalars and derived
 * keys live in TSecret/TSecretBytes or are wiped with CleanseMemory once copied. Library failures
 * throw TVLCryptoError, while malformed input to the decrypt and decode functions returns false.
 */
#include "sharing/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <secp256k1_ecdh.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/secret.h"
#include "sharing/json_members.h"

namespace kv {
namespace {

// The fixed header that SignJWT encodes and DecodeJWT requires, with case ignored, in alg and typ.
constexpr std::string_view JWTHeader = R"({"alg":"ES256K","typ":"JWT"})";
// 62 characters; RandomString maps each random byte into it by its value modulo 62.
constexpr std::string_view RandomAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Limits of a token's first two parts, as positions counted from 1.
constexpr size_t MaxFirstDotPosition = 512;
// Largest allowed distance between the first and second dot of a token, so the payload text is at
// most 2699 characters.
constexpr size_t MaxPayloadSpan = 2700;
// AES block and IV are both 16 bytes; an ECIES MAC is one HMAC-SHA256 output.
constexpr size_t IVSize = 16;
constexpr size_t BlockSize = 16;
constexpr size_t MACSize = 32;

using TByteSpan = std::span<const uint8_t>;

TByteSpan AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
std::string_view AsText(TByteSpan b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// A size of 0 skips the generator, since RAND_bytes would get no buffer to fill.
void RandomBytes(void* out, size_t size) {
  if (size > 0 && RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) != 1)
    throw TVLCryptoError("the random generator failed");
}

// One context for the whole program, randomised once against side channels; libsecp256k1 only
// reads it after that, so all threads share it.
const secp256k1_context* Context() {
  // A function-local static is initialised once even under concurrent first calls; if the
  // randomisation throws, the next call tries again.
  static const secp256k1_context* const context = [] {
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    TSecret<32> seed;
    RandomBytes(seed.data(), 32);
    if (!secp256k1_context_randomize(ctx, seed.data()))
      throw TVLCryptoError("cannot prepare the elliptic-curve context");
    return ctx;
  }();
  return context;
}

void Digest(const EVP_MD* md, TByteSpan data, uint8_t* out) {
  if (!EVP_Digest(data.data(), data.size(), out, nullptr, md, nullptr))
    throw TVLCryptoError("digest failed");
}

std::array<uint8_t, 32> SHA256(TByteSpan data) {
  std::array<uint8_t, 32> h;
  Digest(EVP_sha256(), data, h.data());
  return h;
}

// A hexadecimal number to its minimal big-endian bytes (no leading zero byte; "0" gives none).
// False for an empty text or any character that is not a hexadecimal digit.
bool HexNumberToBytes(std::string_view hex, std::string& bytes) {
  // Cleared first so a false result never leaves bytes from an earlier call.
  bytes.clear();
  if (hex.empty()) return false;
  std::string digits;
  // Leading zeros are dropped and an odd digit count gets one "0" back in front, so "00abc"
  // becomes "0abc" and decodes to 0x0a 0xbc; "000" leaves no digits and gives no bytes.
  size_t first = hex.find_first_not_of('0');
  if (first == std::string_view::npos) first = hex.size();
  hex.remove_prefix(first);
  if (hex.size() % 2 != 0) digits = "0";
  digits.append(hex);
  const bool ok = HexDecode(digits, bytes);
  CleanseMemory(digits.data(), digits.size());
  return ok;
}

// The ECIES reader's rule: the first byte announces the length of the whole encoding.
bool ParseEphemeralKey(TByteSpan encoded, secp256k1_pubkey& q) {
  if (encoded.empty()) return false;
  size_t announced = 0;
  switch (encoded[0]) {
    // 0x02/0x03 are compressed points (33 bytes); 0x04 uncompressed and 0x06/0x07 hybrid (65
    // bytes). A size that disagrees with the prefix is refused before libsecp256k1 sees it.
    case 0x02: case 0x03: announced = 33; break;
    case 0x04: case 0x06: case 0x07: announced = 65; break;
    default: return false;
  }
  return encoded.size() == announced &&
         secp256k1_ec_pubkey_parse(Context(), &q, encoded.data(), encoded.size()) == 1;
}

// ECDH whose secret is the raw x coordinate of the shared point, not the library's default
// hash of it: the peers of this format use x itself.
int CopyX(unsigned char* output, const unsigned char* x32, const unsigned char*, void*) {
  std::memcpy(output, x32, 32);
  return 1;
}

void SharedSecret(const secp256k1_pubkey& q, const uint8_t* d, TSecretBytes& secret) {
  // Pre-sized to 32 bytes because CopyX writes exactly that many into it.
  secret.assign(32, 0);
  if (!secp256k1_ecdh(Context(), secret.data(), &q, d, CopyX, nullptr))
    throw TVLCryptoError("key agreement failed");
}

std::array<uint8_t, MACSize> HMACSHA256(const TSecretBytes& key, TByteSpan a, TByteSpan b,
                                         TByteSpan c) {
  std::array<uint8_t, MACSize> mac;
  // The MAC covers a, b and c in this order as one message; DecryptECIESCore and EncryptECIES both
  // pass IV, ephemeral key, ciphertext.
  EVP_MAC* algorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = algorithm ? EVP_MAC_CTX_new(algorithm) : nullptr;
  char digestName[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string("digest", digestName, 0), OSSL_PARAM_construct_end()};
  size_t macLen = 0;
  const bool ok = ctx && EVP_MAC_init(ctx, key.data(), key.size(), params) &&
                  EVP_MAC_update(ctx, a.data(), a.size()) &&
                  EVP_MAC_update(ctx, b.data(), b.size()) &&
                  EVP_MAC_update(ctx, c.data(), c.size()) &&
                  EVP_MAC_final(ctx, mac.data(), &macLen, mac.size()) && macLen == mac.size();
  // Freed before the throw below so a failed MAC leaks neither object.
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(algorithm);
  if (!ok) throw TVLCryptoError("message authentication failed");
  return mac;
}

// Owns an EVP cipher context so that any throw from AES256CBC still frees it.
class TCipherContext {
 public:
  TCipherContext() : m_ctx(EVP_CIPHER_CTX_new()) {
    if (!m_ctx) throw TVLCryptoError("cannot create a cipher");
  }
  ~TCipherContext() { EVP_CIPHER_CTX_free(m_ctx); }
  TCipherContext(const TCipherContext&) = delete;
  TCipherContext& operator=(const TCipherContext&) = delete;
  EVP_CIPHER_CTX* Get() { return m_ctx; }

 private:
  EVP_CIPHER_CTX* m_ctx;
};

// AES-256-CBC with PKCS#7 padding from in to out; out has room for in plus one block. Gives the
// number of bytes written, or -1 when decrypting finds bad padding.
int64_t AES256CBC(bool encrypt, const uint8_t* key, const uint8_t* iv, TByteSpan in,
                  uint8_t* out) {
  TCipherContext cipher;
  if (!EVP_CipherInit_ex(cipher.Get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0))
    throw TVLCryptoError("cannot start the cipher");
  // EVP counts in int; large buffers go through in block-aligned slices.
  constexpr size_t Slice = size_t{1} << 30;
  int64_t written = 0;
  for (size_t done = 0; done < in.size();) {
    const size_t chunk = std::min(in.size() - done, Slice);
    // Update may write less than the slice when decrypting, since OpenSSL keeps the last block
    // back for the padding check; written therefore tracks actual output.
    int n = 0;
    if (!EVP_CipherUpdate(cipher.Get(), out + written, &n, in.data() + done,
                          static_cast<int>(chunk)))
      throw TVLCryptoError("cipher failed");
    written += n;
    done += chunk;
  }
  int n = 0;
  // Final writes the padding block when encrypting, or checks and strips it when decrypting; a bad
  // padding only comes from decryption and is reported as -1 instead of thrown.
  if (!EVP_CipherFinal_ex(cipher.Get(), out + written, &n)) {
    if (encrypt) throw TVLCryptoError("cipher failed");
    return -1;
  }
  return written + n;
}

IECPrivateKeyParameters NewRandomPrivateKey() {
  std::array<uint8_t, 32> d;
  // Retries until the 32 random bytes are a valid scalar (nonzero and below the curve order);
  // almost every draw passes on the first try.
  do {
    RandomBytes(d.data(), d.size());
  } while (!secp256k1_ec_seckey_verify(Context(), d.data()));
  auto key = std::make_shared<const TECPrivateKeyParameters>(d);
  CleanseMemory(d.data(), d.size());
  return key;
}

bool DecryptECIESCore(const IECPrivateKeyParameters& key, TByteSpan iv, TByteSpan ephemeralPK,
                      TByteSpan mac, TByteSpan cipherText, std::string& plain) {
  plain.clear();
  // Every length first, so that nothing below reads past a buffer.
  secp256k1_pubkey ephemeral;
  // Ciphertext must be a nonzero whole number of blocks, since CBC with PKCS#7 never yields
  // anything else.
  if (iv.size() != IVSize || cipherText.empty() || cipherText.size() % BlockSize != 0 ||
      mac.size() != MACSize || !ParseEphemeralKey(ephemeralPK, ephemeral))
    return false;
  TSecretBytes secret, encKey, macKey;
  SharedSecret(ephemeral, key->D(), secret);
  TCrypto::DeriveSharedKeys(secret, encKey, macKey);
  // The MAC is checked before any decryption, and compared in constant time, so tampered data
  // never reaches the padding check.
  const auto expected = HMACSHA256(macKey, iv, ephemeralPK, cipherText);
  if (CRYPTO_memcmp(expected.data(), mac.data(), MACSize) != 0) return false;
  // One extra block of room as AES256CBC requires; after decryption the unused tail is wiped and
  // cut off, so 32 ciphertext bytes holding 20 plain bytes end as a 20-byte string.
  plain.resize(cipherText.size() + BlockSize);
  const int64_t n = AES256CBC(false, encKey.data(), iv.data(), cipherText,
                              reinterpret_cast<uint8_t*>(plain.data()));
  if (n < 0) {
    CleanseMemory(plain.data(), plain.size());
    plain.clear();
    return false;
  }
  CleanseMemory(plain.data() + n, plain.size() - static_cast<size_t>(n));
  plain.resize(static_cast<size_t>(n));
  return true;
}

}  // namespace

TECPrivateKeyParameters::~TECPrivateKeyParameters() { CleanseMemory(m_d.data(), m_d.size()); }

std::string TECPublicKeyParameters::Encoded() const {
  // A compressed point is 33 bytes: a 0x02/0x03 parity prefix and the 32-byte x coordinate.
  std::string out(33, '\0');
  size_t len = out.size();
  secp256k1_ec_pubkey_serialize(Context(), reinterpret_cast<unsigned char*>(out.data()), &len,
                                &m_q, SECP256K1_EC_COMPRESSED);
  return out;
}

// The message is hashed with SHA-256 and the 64-byte compact signature is r then s, each 32 bytes
// big-endian.
std::string ECDSASign(std::string_view message, const IECPrivateKeyParameters& key) {
  const auto hash = SHA256(AsBytes(message));
  secp256k1_ecdsa_signature signature;
  // A null nonce function is RFC 6979 with HMAC-SHA256.
  if (!secp256k1_ecdsa_sign(Context(), &signature, hash.data(), key->D(), nullptr, nullptr))
    throw TVLCryptoError("signing failed");
  std::string out(64, '\0');
  secp256k1_ecdsa_signature_serialize_compact(
      Context(), reinterpret_cast<unsigned char*>(out.data()), &signature);
  return out;
}

bool ECDSAVerify(std::string_view message, std::string_view signature,
                 const IECPublicKeyParameters& key) {
  // Only the 64-byte compact form is accepted; DER signatures return false.
  if (signature.size() != 64) return false;
  secp256k1_ecdsa_signature parsed;
  if (!secp256k1_ecdsa_signature_parse_compact(
          Context(), &parsed, reinterpret_cast<const unsigned char*>(signature.data())))
    return false;
  // libsecp256k1 accepts only the lower half of s; the other half is just as valid ECDSA, and
  // other signers produce it.
  secp256k1_ecdsa_signature_normalize(Context(), &parsed, &parsed);
  const auto hash = SHA256(AsBytes(message));
  return secp256k1_ecdsa_verify(Context(), &parsed, hash.data(), &key->Q()) == 1;
}

void TCrypto::GenerateKeyPair(IECPrivateKeyParameters& privateKey,
                              IECPublicKeyParameters& publicKey) {
  privateKey = NewRandomPrivateKey();
  publicKey = PublicKeyOf(privateKey);
}

void TCrypto::GeneratePrivateKey(IECPrivateKeyParameters& privateKey) {
  privateKey = NewRandomPrivateKey();
}

IECPublicKeyParameters TCrypto::PublicKeyOf(const IECPrivateKeyParameters& key) {
  secp256k1_pubkey q;
  if (!secp256k1_ec_pubkey_create(Context(), &q, key->D()))
    throw TVLCryptoError("invalid private key");
  return std::make_shared<const TECPublicKeyParameters>(q);
}

IECPrivateKeyParameters TCrypto::PrivateKeyFromHex(std::string_view hex) {
  std::string bytes;
  // The same error for every bad key text, so that nothing about a secret leaks through it.
  const bool number = HexNumberToBytes(hex, bytes);
  // The number is right-aligned in 32 bytes, so "1" gives d[31] = 1 and the rest zero; more than
  // 32 significant bytes do not fit, and zero or a value at or above the curve order fails
  // seckey_verify.
  std::array<uint8_t, 32> d{};
  const bool fits = number && bytes.size() <= d.size();
  if (fits) std::memcpy(d.data() + d.size() - bytes.size(), bytes.data(), bytes.size());
  CleanseMemory(bytes.data(), bytes.size());
  const bool valid = fits && secp256k1_ec_seckey_verify(Context(), d.data()) == 1;
  IECPrivateKeyParameters key;
  if (valid) key = std::make_shared<const TECPrivateKeyParameters>(d);
  CleanseMemory(d.data(), d.size());
  if (!valid) throw TVLCryptoError("invalid private key");
  return key;
}

IECPublicKeyParameters TCrypto::PublicKeyFromHex(std::string_view hex) {
  std::string bytes;
  // Leading zero digits are dropped by HexNumberToBytes, yet "02…" still comes back as the byte
  // 0x02 because the odd digit count is padded with one "0".
  if (!HexNumberToBytes(hex, bytes)) throw TVLCryptoError("invalid public key: not hexadecimal");
  // Minimal two's complement: a leading byte with its top bit set gains a zero byte, and the
  // number 0 is the single byte 0; neither is a point encoding.
  if (bytes.empty() || static_cast<uint8_t>(bytes[0]) >= 0x80) bytes.insert(0, 1, '\0');
  secp256k1_pubkey q;
  if (!secp256k1_ec_pubkey_parse(Context(), &q, AsBytes(bytes).data(), bytes.size()))
    throw TVLCryptoError("invalid public key: not a point of the curve");
  return std::make_shared<const TECPublicKeyParameters>(q);
}

// Writes the scalar as a minimal positive big-endian number: leading zero bytes dropped, at least
// one byte kept, and a zero byte added when the top bit is set, so 0x9a… becomes "009a…".
// PrivateKeyFromHex reads that form back.
std::string TCrypto::PrivateKeyToHex(const IECPrivateKeyParameters& key) {
  const uint8_t* d = key->D();
  size_t first = 0;
  while (first < 31 && d[first] == 0) ++first;
  std::string bytes;
  if (d[first] >= 0x80) bytes += '\0';
  bytes.append(reinterpret_cast<const char*>(d + first), 32 - first);
  std::string hex = HexEncode(bytes);
  CleanseMemory(bytes.data(), bytes.size());
  return hex;
}

std::string TCrypto::PublicKeyToHex(const IECPublicKeyParameters& key) {
  // 66 lower-case digits of the compressed point.
  return HexEncode(key->Encoded());
}

// Bitcoin-style address: version byte 0, RIPEMD-160 of SHA-256 of the compressed key, then the
// first 4 bytes of a double SHA-256 over those 21 bytes as a checksum, all in Base58, so the
// version byte shows as a leading "1".
std::string TCrypto::AddressOf(const IECPublicKeyParameters& key) {
  const auto sha = SHA256(AsBytes(key->Encoded()));
  std::array<uint8_t, 25> payload{};  // version 0, 20 hash bytes, 4 checksum bytes
  Digest(EVP_ripemd160(), sha, payload.data() + 1);
  const auto check = SHA256(SHA256(TByteSpan(payload.data(), 21)));
  std::memcpy(payload.data() + 21, check.data(), 4);
  return Base58Encode(AsText(payload));
}

std::string TCrypto::Sign(std::string_view message, const IECPrivateKeyParameters& key) {
  return ECDSASign(message, key);
}

bool TCrypto::Verify(std::string_view message, std::string_view signature,
                     const IECPublicKeyParameters& key) {
  return ECDSAVerify(message, signature, key);
}

bool TCrypto::EncryptECIES(const IECPublicKeyParameters& key, std::string_view plain,
                           std::string& cipher) {
  // A new ephemeral key for each message, so two encryptions of the same text differ.
  const IECPrivateKeyParameters ephemeral = NewRandomPrivateKey();
  const std::string ephemeralPK = PublicKeyOf(ephemeral)->Encoded();
  TSecretBytes secret, encKey, macKey;
  SharedSecret(key->Q(), ephemeral->D(), secret);
  DeriveSharedKeys(secret, encKey, macKey);
  // PKCS#7 always adds 1 to 16 bytes: 20 plain bytes give 32, 16 give 32, an empty text gives 16.
  const size_t cipherSize = (plain.size() / BlockSize + 1) * BlockSize;
  // Layout: IV (16), ephemeral compressed key (33), MAC (32), ciphertext; the MAC slot stays zero
  // until the ciphertext exists.
  cipher.assign(IVSize + ephemeralPK.size() + MACSize + cipherSize, '\0');
  auto* out = reinterpret_cast<uint8_t*>(cipher.data());
  RandomBytes(out, IVSize);
  std::memcpy(out + IVSize, ephemeralPK.data(), ephemeralPK.size());
  uint8_t* body = out + IVSize + ephemeralPK.size() + MACSize;
  // The IV is the random prefix just written at out.
  AES256CBC(true, encKey.data(), out, AsBytes(plain), body);
  const auto mac = HMACSHA256(macKey, TByteSpan(out, IVSize), AsBytes(ephemeralPK),
                              TByteSpan(body, cipherSize));
  std::memcpy(out + IVSize + ephemeralPK.size(), mac.data(), MACSize);
  return true;
}

// Both overloads only adapt the byte types to DecryptECIESCore, which does every check.
bool TCrypto::DecryptECIES(const IECPrivateKeyParameters& key, const TBytes& iv,
                           const TBytes& ephemeralPK, const TBytes& mac, const TBytes& cipherText,
                           std::string& plain) {
  return DecryptECIESCore(key, iv, ephemeralPK, mac, cipherText, plain);
}

bool TCrypto::DecryptECIES(const IECPrivateKeyParameters& key, std::string_view iv,
                           std::string_view ephemeralPK, std::string_view mac,
                           std::string_view cipherText, std::string& plain) {
  return DecryptECIESCore(key, AsBytes(iv), AsBytes(ephemeralPK), AsBytes(mac),
                          AsBytes(cipherText), plain);
}

bool TCrypto::DecryptECIESJSON(const IECPrivateKeyParameters& key, std::string_view hexJSON,
                               std::string& plain) {
  plain.clear();
  std::string json;
  (void)HexDecode(hexJSON, json);
  static constexpr std::string_view Names[] = {"iv", "ephemeralPK", "mac", "cipherText"};
  std::vector<std::string> values;
  if (!ReadJSONMembers(json, Names, values)) return false;
  // A member that is not hexadecimal becomes empty and then fails the length checks.
  std::string parts[4];
  for (int i = 0; i < 4; ++i) (void)HexDecode(values[i], parts[i]);
  return DecryptECIES(key, parts[0], parts[1], parts[2], parts[3], plain);
}

void TCrypto::DeriveSharedKeys(const TSecretBytes& secret, TSecretBytes& encKey,
                               TSecretBytes& macKey) {
  // SHA-512 of the 32-byte x coordinate; its first half is the AES key and its second half the
  // HMAC key.
  TSecret<64> hash;
  Digest(EVP_sha512(), secret, hash.data());
  encKey.assign(hash.data(), hash.data() + 32);
  macKey.assign(hash.data() + 32, hash.data() + 64);
}

bool TCrypto::EncryptAES(std::string_view hexKey, const void* data, int64_t length,
                         std::string& encrypted) {
  encrypted.clear();
  // A 64-digit key is 32 bytes, the AES-256 key size.
  if (length < 0 || hexKey.size() != 64) return false;
  std::string key;
  // The random generator and the cipher may throw: the key is wiped on that way out too.
  const TWipeOnExit wipeKey(key);
  if (!HexDecode(hexKey, key)) return false;
  const auto size = static_cast<size_t>(length);
  // Room for the IV plus the plain size rounded down to whole blocks plus one padding block: 20
  // bytes give 16 + 16 + 16 = 48.
  encrypted.resize(size - size % BlockSize + IVSize + BlockSize);
  auto* out = reinterpret_cast<uint8_t*>(encrypted.data());
  RandomBytes(out, IVSize);
  const int64_t n = AES256CBC(true, reinterpret_cast<const uint8_t*>(key.data()), out,
                              TByteSpan(static_cast<const uint8_t*>(data), size), out + IVSize);
  // The ciphertext must fill exactly what was reserved after the IV, otherwise nothing is
  // returned.
  if (n != static_cast<int64_t>(encrypted.size() - IVSize)) {
    encrypted.clear();
    return false;
  }
  return true;
}

std::string TCrypto::EncryptWithPassword(std::string_view password, std::string_view salt,
                                         int32_t iterations, std::string_view data,
                                         bool ivAtBeginning) {
  // PBKDF2's first 32 bytes do not depend on how many are asked for, so the key is the same
  // whether or not the IV is derived too.
  TSecret<48> derived;
  // With ivAtBeginning only the 32 key bytes are derived and a random IV is stored in front of the
  // ciphertext; otherwise bytes 32 to 47 of the derivation are the IV and the output is ciphertext
  // alone.
  if (iterations < 1 ||
      !PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                         AsBytes(salt).data(), static_cast<int>(salt.size()), iterations,
                         EVP_sha256(), ivAtBeginning ? 32 : 48, derived.data()))
    throw TVLCryptoError("password key derivation failed");
  // Same PKCS#7 size rule as EncryptECIES: 5 data bytes give 16, plus 16 more when the IV is
  // prepended.
  const size_t cipherSize = (data.size() / BlockSize + 1) * BlockSize;
  const size_t prefix = ivAtBeginning ? IVSize : 0;
  std::string out(prefix + cipherSize, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(out.data());
  const uint8_t* iv = derived.data() + 32;
  if (ivAtBeginning) {
    RandomBytes(bytes, IVSize);
    iv = bytes;
  }
  AES256CBC(true, derived.data(), iv, AsBytes(data), bytes + prefix);
  return out;
}

std::string TCrypto::SignJWT(std::string_view payload, const IECPrivateKeyParameters& key) {
  // The signed text is the two base64url parts joined by a dot, exactly as DecodeJWT returns it as
  // signedText for a token that is not inflated.
  std::string token = Base64URLEncode(JWTHeader) + "." + Base64URLEncode(payload);
  const std::string signature = Sign(token, key);
  token += '.';
  token += Base64URLEncode(signature);
  return token;
}

bool TCrypto::DecodeJWT(std::string_view token, std::string& signedText, std::string& payload,
                        std::string& signature, bool inflate) {
  signedText.clear();
  payload.clear();
  signature.clear();
  if (token.empty()) return false;
  // 0-based indexes of the two dots; the limits are stated for positions counted from 1.
  const size_t dot1 = token.find('.');
  // The header part is limited to 511 characters: a dot at index 511 is position 512 and passes,
  // index 512 fails.
  if (dot1 == std::string_view::npos || dot1 + 1 > MaxFirstDotPosition) return false;
  static constexpr std::string_view Names[] = {"alg", "typ"};
  std::vector<std::string> header;
  // The header must decode to JSON with both alg and typ present, matched without regard to case.
  if (!ReadJSONMembers(Base64URLDecode(token.substr(0, dot1)), Names, header) ||
      !EqualsIgnoringCase(header[0], "ES256K") || !EqualsIgnoringCase(header[1], "JWT"))
    return false;
  const size_t dot2 = token.find('.', dot1 + 1);
  // Example "a.b.c": dot1 = 1 and dot2 = 3, so the payload is "b" and the signature "c"; a token
  // with only one dot fails here.
  if (dot2 == std::string_view::npos || dot2 - dot1 > MaxPayloadSpan) return false;
  std::string decodedSignature = Base64URLDecode(token.substr(dot2 + 1));
  std::string decodedPayload = Base64URLDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
  // For a compressed payload the text to verify is rebuilt from the header part and the base64url
  // of the inflated payload, so the signature is expected over the uncompressed payload;
  // RawInflate throws on data that is no valid DEFLATE stream.
  if (inflate) {
    decodedPayload = RawInflate(decodedPayload);
    signedText = std::string(token.substr(0, dot1 + 1)) + Base64URLEncode(decodedPayload);
  } else {
    signedText = std::string(token.substr(0, dot2));
  }
  payload = std::move(decodedPayload);
  signature = std::move(decodedSignature);
  return true;
}

std::string TCrypto::RandomString(int32_t length) {
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  RandomBytes(text.data(), text.size());
  // A zero or negative length gives an empty text instead of an error.
  for (char& c : text) c = RandomAlphabet[static_cast<uint8_t>(c) % RandomAlphabet.size()];
  return text;
}

std::string TCrypto::RandomHex(int32_t count, bool upperCase) {
  if (count <= 0) return {};
  std::string bytes(static_cast<size_t>(count), '\0');
  // count random bytes, so the text has 2 × count digits.
  RandomBytes(bytes.data(), bytes.size());
  return HexEncode(bytes, upperCase);
}

std::string TCrypto::SHA256Hex(std::string_view data) {
  const auto digest = SHA256(AsBytes(data));
  // 64 lower-case hexadecimal digits.
  return HexEncode(AsText(digest));
}

}  // namespace kv
