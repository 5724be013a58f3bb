#pragma once
// The cryptography of the sharing and account services: secp256k1 keys and their text forms,
// ES256K signatures, Base58Check addresses, ECIES envelopes, AES-256-CBC under a key or a
// password, JSON web tokens and random text. Stateless; every operation may run on any thread,
// several at once. Key objects are immutable and shared freely between threads.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <secp256k1.h>

#include "platform/secret.h"
#include "sharing/codecs.h"

namespace kv {

using TBytes = std::vector<uint8_t>;

// A secp256k1 private key: the scalar d, 1 <= d < n, as 32 big-endian bytes. Wiped when freed.
class TECPrivateKeyParameters final {
 public:
  // Requires: scalar is a valid secp256k1 secret key (checked by the TCrypto readers).
  explicit TECPrivateKeyParameters(const std::array<uint8_t, 32>& scalar) : m_d(scalar) {}
  ~TECPrivateKeyParameters();
  TECPrivateKeyParameters(const TECPrivateKeyParameters&) = delete;
  TECPrivateKeyParameters& operator=(const TECPrivateKeyParameters&) = delete;

  const uint8_t* D() const { return m_d.data(); }
  static constexpr std::string_view AlgorithmName() { return "ECDSA"; }

 private:
  std::array<uint8_t, 32> m_d;
};

// A secp256k1 public key: the point Q = d·G.
class TECPublicKeyParameters final {
 public:
  explicit TECPublicKeyParameters(const secp256k1_pubkey& q) : m_q(q) {}

  const secp256k1_pubkey& Q() const { return m_q; }
  // The 33-byte compressed encoding.
  std::string Encoded() const;
  static constexpr std::string_view AlgorithmName() { return "ECDSA"; }

 private:
  secp256k1_pubkey m_q;
};

using IECPrivateKeyParameters = std::shared_ptr<const TECPrivateKeyParameters>;
using IECPublicKeyParameters = std::shared_ptr<const TECPublicKeyParameters>;

// The 64-byte r ‖ s signature (deterministic nonce) of the SHA-256 of message.
[[nodiscard]] std::string ECDSASign(std::string_view message, const IECPrivateKeyParameters& key);
// True when signature is 64 bytes r ‖ s that verify over the SHA-256 of message; s may lie in
// either half of the group order.
[[nodiscard]] bool ECDSAVerify(std::string_view message, std::string_view signature,
                               const IECPublicKeyParameters& key);

// Byte strings are std::string holding raw bytes; texts are UTF-8. The key readers and
// DecodeJWT with inflating throw TVLCryptoError on bad input; a failing random source throws
// it too. Nothing here logs.
class TCrypto final {
 public:
  TCrypto() = delete;

  static void GenerateKeyPair(IECPrivateKeyParameters& privateKey,
                              IECPublicKeyParameters& publicKey);
  static void GeneratePrivateKey(IECPrivateKeyParameters& privateKey);
  [[nodiscard]] static IECPublicKeyParameters PublicKeyOf(const IECPrivateKeyParameters& key);
  // Any number of hexadecimal digits of either case, read as an unsigned number. Throws for a
  // text that is not a hexadecimal number and for a value of 0 or at least the group order.
  [[nodiscard]] static IECPrivateKeyParameters PrivateKeyFromHex(std::string_view hex);
  // An encoded point (compressed, uncompressed or hybrid) in hexadecimal, read through an
  // integer, so leading zeros and an odd number of digits are tolerated. Throws for a text that
  // is not hexadecimal or not a point of the curve.
  [[nodiscard]] static IECPublicKeyParameters PublicKeyFromHex(std::string_view hex);
  // Lower-case hexadecimal of d's minimal two's-complement bytes: 66 digits beginning "00"
  // when bit 255 is set, fewer for smaller keys, never padded.
  [[nodiscard]] static std::string PrivateKeyToHex(const IECPrivateKeyParameters& key);
  // The 66 lower-case digits of the compressed point.
  [[nodiscard]] static std::string PublicKeyToHex(const IECPublicKeyParameters& key);
  // Base58Check, version byte 0, of RIPEMD-160(SHA-256(compressed point)).
  [[nodiscard]] static std::string AddressOf(const IECPublicKeyParameters& key);

  [[nodiscard]] static std::string Sign(std::string_view message,
                                        const IECPrivateKeyParameters& key);
  [[nodiscard]] static bool Verify(std::string_view message, std::string_view signature,
                                   const IECPublicKeyParameters& key);

  // cipher := IV(16) ‖ ephemeral public key(33) ‖ HMAC-SHA256(32) ‖ AES-256-CBC ciphertext.
  static bool EncryptECIES(const IECPublicKeyParameters& key, std::string_view plain,
                           std::string& cipher);
  // False, with plain empty, unless iv is 16 bytes, the ciphertext a positive multiple of 16
  // bytes, the ephemeral key a point of exactly its announced length, the MAC matches and the
  // padding is valid.
  [[nodiscard]] static bool DecryptECIES(const IECPrivateKeyParameters& key, const TBytes& iv,
                                         const TBytes& ephemeralPK, const TBytes& mac,
                                         const TBytes& cipherText, std::string& plain);
  [[nodiscard]] static bool DecryptECIES(const IECPrivateKeyParameters& key, std::string_view iv,
                                         std::string_view ephemeralPK, std::string_view mac,
                                         std::string_view cipherText, std::string& plain);
  // hexJSON: hexadecimal of a JSON object with the hexadecimal members "iv", "ephemeralPK",
  // "mac" and "cipherText".
  [[nodiscard]] static bool DecryptECIESJSON(const IECPrivateKeyParameters& key,
                                             std::string_view hexJSON, std::string& plain);
  // SHA-512 of the shared secret: bytes 0-31 the encryption key, 32-63 the MAC key.
  static void DeriveSharedKeys(const TSecretBytes& secret, TSecretBytes& encKey,
                               TSecretBytes& macKey);

  // encrypted := IV(16) ‖ AES-256-CBC with PKCS#7 of the data, sized once in advance; hexKey
  // holds the 64 hexadecimal digits of the key. False for any other key text.
  [[nodiscard]] static bool EncryptAES(std::string_view hexKey, const void* data, int64_t length,
                                       std::string& encrypted);
  // AES-256-CBC under PBKDF2-HMAC-SHA256 of password and salt. With ivAtBeginning a fresh random
  // IV is written first; without, the IV is the next 16 bytes of the same PBKDF2 output.
  [[nodiscard]] static std::string EncryptWithPassword(std::string_view password,
                                                       std::string_view salt, int32_t iterations,
                                                       std::string_view data, bool ivAtBeginning);

  // header.payload.signature, all base64url, with the fixed ES256K header; the payload text is
  // used unchanged.
  [[nodiscard]] static std::string SignJWT(std::string_view payload,
                                           const IECPrivateKeyParameters& key);
  // Splits and decodes a token without verifying it. False, with all outputs empty, for an empty
  // token, a first "." beyond position 512, a header whose "alg" and "typ" are not ES256K and JWT
  // (ignoring case), or a second "." more than 2,700 characters after the first. A part that is
  // not base64url decodes to empty bytes. With inflate the payload part is raw DEFLATE data
  // (throws when it is not) and signedText is the signing input of the uncompressed token.
  [[nodiscard]] static bool DecodeJWT(std::string_view token, std::string& signedText,
                                      std::string& payload, std::string& signature, bool inflate);

  // length characters of [a-zA-Z0-9], each a random byte modulo 62.
  [[nodiscard]] static std::string RandomString(int32_t length);
  // count random bytes as 2 * count hexadecimal digits; empty for a count of 0 or less.
  [[nodiscard]] static std::string RandomHex(int32_t count, bool upperCase = false);
  // The SHA-256 digest of data as 64 lower-case hexadecimal digits.
  [[nodiscard]] static std::string SHA256Hex(std::string_view data);
};

}  // namespace kv
