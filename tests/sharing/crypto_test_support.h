#pragma once
// What the cryptography tests and their users share: the other half of an ECDSA signature, the
// fields of an ECIES cipher with its JSON forms, and envelopes made from the published scheme
// with an ephemeral key and a last block of our choosing.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <secp256k1.h>
#include <secp256k1_ecdh.h>

#include <cstring>
#include <string>
#include <string_view>

#include "sharing/codecs.h"
#include "sharing/crypto.h"

namespace kv {

inline constexpr std::string_view GroupOrder =
    "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

inline std::string Bytes(std::string_view hex) {
  std::string out;
  EXPECT_TRUE(HexDecode(hex, out)) << hex;
  return out;
}

inline std::string FlipByte(std::string s, size_t i) {
  s[i] = static_cast<char>(s[i] ^ 0x01);
  return s;
}

// n - s of a 64-byte r ‖ s signature: the other, equally valid, half of ECDSA.
inline std::string WithHighS(const std::string& signature) {
  BIGNUM* n = nullptr;
  BN_hex2bn(&n, std::string(GroupOrder).c_str());
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()) + 32, 32, nullptr);
  BN_sub(s, n, s);
  std::string out = signature;
  BN_bn2binpad(s, reinterpret_cast<unsigned char*>(out.data()) + 32, 32);
  BN_free(s);
  BN_free(n);
  return out;
}

struct TEnvelope {
  std::string iv, ephemeralPK, mac, cipherText;
  explicit TEnvelope(const std::string& c)
      : iv(c.substr(0, 16)), ephemeralPK(c.substr(16, 33)), mac(c.substr(49, 32)),
        cipherText(c.substr(81)) {}
  std::string* Field(int i) { return i == 0 ? &iv : i == 1 ? &ephemeralPK : i == 2 ? &mac : &cipherText; }
  std::string JSON(bool upper = false) const {
    return R"({"iv":")" + HexEncode(iv, upper) + R"(","ephemeralPK":")" +
           HexEncode(ephemeralPK, upper) + R"(","cipherText":")" + HexEncode(cipherText, upper) +
           R"(","mac":")" + HexEncode(mac, upper) + R"(","wasString":true})";
  }
  std::string HexJSON(bool upper = false) const { return HexEncode(JSON(upper), upper); }
};

inline int CopyX(unsigned char* out, const unsigned char* x, const unsigned char*, void*) {
  std::memcpy(out, x, 32);
  return 1;
}

// The cipher (IV ‖ ephemeral key ‖ MAC ‖ ciphertext) of one 16-byte block encrypted without
// padding to q, under a correct MAC: a last block that is no PKCS#7 padding makes an envelope
// whose MAC matches and whose padding does not.
inline std::string EnvelopeOfBlock(const IECPublicKeyParameters& q, std::string_view lastBlock) {
  const auto ephemeral = TCrypto::PrivateKeyFromHex("2a");
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  unsigned char x[32];
  if (!secp256k1_ecdh(ctx, x, &q->Q(), ephemeral->D(), CopyX, nullptr)) ADD_FAILURE();
  secp256k1_context_destroy(ctx);
  unsigned char keys[64];
  SHA512(x, 32, keys);
  const std::string iv(16, '\x11');
  const std::string ephemeralPK = TCrypto::PublicKeyOf(ephemeral)->Encoded();
  std::string cipherText(16, '\0');
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_256_cbc(), nullptr, keys,
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_CIPHER_CTX_set_padding(c, 0);
  int n = 0;
  EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(cipherText.data()), &n,
                    reinterpret_cast<const unsigned char*>(lastBlock.data()), 16);
  EVP_CIPHER_CTX_free(c);
  const std::string macInput = iv + ephemeralPK + cipherText;
  std::string mac(32, '\0');
  unsigned int macSize = 32;
  HMAC(EVP_sha256(), keys + 32, 32, reinterpret_cast<const unsigned char*>(macInput.data()),
       macInput.size(), reinterpret_cast<unsigned char*>(mac.data()), &macSize);
  return iv + ephemeralPK + mac + cipherText;
}

}  // namespace kv
