/*
 * Checks TCrypto's key text forms, addresses, signatures, ECIES envelopes, AES encryption, JWT
 * signing and decoding and random text against independent computations with OpenSSL and
 * libsecp256k1: a big-number Base58 decoder, plain SHA-256 and SHA-512, AES-256-CBC decryption and
 * PBKDF2. Keys come from GenerateKeyPair or from private key 1, whose public key, address and
 * signature are fixed vectors. TEnvelope, FlipByte, WithHighS, EnvelopeOfBlock, GroupOrder and the
 * ECDSA helpers come from the support header and are used as given. The last test runs signing and
 * ECIES from four threads at once on shared key objects.
 */
#include "sharing/crypto.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <secp256k1.h>
#include <secp256k1_ecdh.h>

#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/sharing/crypto_test_support.h"

namespace kv {
namespace {

// A reference Base58 decoder through OpenSSL's big numbers.
std::string Base58Decode(std::string_view text) {
  constexpr std::string_view Alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  BIGNUM* v = BN_new();
  BN_zero(v);
  size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;
  for (const char c : text) {
    const size_t digit = Alphabet.find(c);
    EXPECT_NE(digit, std::string_view::npos);
    // Horner's rule in base 58: v becomes v * 58 + digit for each character, the leading '1's
    // included at value zero.
    BN_mul_word(v, 58);
    BN_add_word(v, digit);
  }
  // BN_bn2bin writes the value big-endian without leading zeros after the zero bytes already in
  // place; a zero value has BN_num_bytes 0, so "1" gives one zero byte.
  std::string out(ones + BN_num_bytes(v), '\0');
  BN_bn2bin(v, reinterpret_cast<unsigned char*>(out.data()) + ones);
  BN_free(v);
  return out;
}

std::string SHA256Of(std::string_view data) {
  std::string h(32, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         reinterpret_cast<unsigned char*>(h.data()));
  return h;
}

std::string AESDecrypt(std::string_view key, std::string_view iv, std::string_view cipher,
                       bool pad = true) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  // One block of spare room; with padding on, EVP_DecryptFinal_ex fails on bad padding and the
  // expectation flags it, so a wrong key, IV or layout shows as a failure, not only as a mismatch.
  std::string out(cipher.size() + 16, '\0');
  int n = 0, m = 0;
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(cipher.data()),
                    static_cast<int>(cipher.size()));
  const bool ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_TRUE(ok);
  out.resize(n + m);
  return out;
}

IECPrivateKeyParameters KeyOne() { return TCrypto::PrivateKeyFromHex("1"); }

// The expected text drops zero digits in front, keeps an even digit count and puts "00" in front
// only when the first remaining byte is 0x80 or above. For example "0080…01" strips to 62 digits
// starting "80", so it regains "00" and is 64 long, while "00007f…abcd" stays at 60.
TEST(PrivateKeyText, KeepsTheMinimalTwosComplementForm) {
  const struct {
    std::string_view number;  // 64 digits
    size_t digits;
    bool leadingZeros;
  } cases[] = {
      {"80aa55aa55aa55aa55aa55aa55aa55aa55aa55aa55aa55aa55aa55aa55aa55aa", 66, true},  // 256 bits
      {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140", 66, true},  // n - 1
      {"7f0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 64, false},
      {"03aa55aa55aa55aa55aa55aa55aa55aa55aa55aa55aa55aa55aa55aa55aa55aa", 64, false},  // 250 bits
      {"0080000000000000000000000000000000000000000000000000000000000001", 64, true},  // 248 bits
      {"00007f000000000000000000000000000000000000000000000000000000abcd", 60, false},
      {"00001fffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", 60, false},  // 237 bits
      {"0000000000000000000000000000000000000000000000000000000000000001", 2, false},
  };
  for (const auto& c : cases) {
    const std::string text = TCrypto::PrivateKeyToHex(TCrypto::PrivateKeyFromHex(c.number));
    EXPECT_EQ(text.size(), c.digits) << c.number;
    EXPECT_EQ(text.rfind("00", 0) == 0, c.leadingZeros) << text;
    // The text is the number itself, only its zero digits in front differ.
    std::string stripped(c.number.substr(c.number.find_first_not_of('0')));
    // For the last case the stripped "1" is odd, becomes "01" and matches the 2-digit expectation.
    if (stripped.size() % 2) stripped.insert(0, "0");
    if (c.leadingZeros) stripped.insert(0, "00");
    EXPECT_EQ(text, stripped);
    // Any other way of writing the number reads back to the same key.
    std::string upper = "000" + text;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string& form : {text, upper, std::string(c.number)})
      EXPECT_EQ(TCrypto::PrivateKeyToHex(TCrypto::PrivateKeyFromHex(form)), text) << form;
  }
  // A 245-bit key is 62 digits.
  EXPECT_EQ(TCrypto::PrivateKeyToHex(TCrypto::PrivateKeyFromHex(
                "1f" + std::string(60, '3'))).size(), 62u);
}

TEST(PrivateKeyText, RejectsTextsThatAreNoKeyWithOneError) {
  const std::string n(GroupOrder);
  // Zero in two spellings, GroupOrder with and without zeros in front, a value two above the n - 1
  // case, 64 f digits and a 65-digit number are out of range, and the rest are not plain hex;
  // every one must throw the same message.
  const std::string cases[] = {
      "", "xyz", "12 34", " 1", "0x01", "-1", "0", "0000", n, "00" + n,
      "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142",
      std::string(64, 'f'), "1" + std::string(64, '0'),
  };
  for (const auto& text : cases) {
    try {
      (void)TCrypto::PrivateKeyFromHex(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const TVLCryptoError& e) {
      EXPECT_STREQ(e.what(), "invalid private key") << text;
    }
  }
}

TEST(PublicKeyText, CompressedFormAndTheFormsItIsReadFrom) {
  const auto one = TCrypto::PublicKeyOf(KeyOne());
  const std::string hex = TCrypto::PublicKeyToHex(one);
  EXPECT_EQ(hex, "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  for (int i = 0; i < 20; ++i) {
    IECPrivateKeyParameters d;
    IECPublicKeyParameters q;
    TCrypto::GenerateKeyPair(d, q);
    const std::string text = TCrypto::PublicKeyToHex(q);
    // The compressed form is 33 bytes, so 66 digits with a first byte of 02 or 03.
    ASSERT_EQ(text.size(), 66u);
    EXPECT_TRUE(text.rfind("02", 0) == 0 || text.rfind("03", 0) == 0) << text;
    EXPECT_EQ(text, TCrypto::PublicKeyToHex(TCrypto::PublicKeyOf(d)));
    // The 65-byte uncompressed form is serialized with libsecp256k1 directly, as one more input
    // form.
    std::string uncompressed(65, '\0');
    size_t size = uncompressed.size();
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    secp256k1_ec_pubkey_serialize(ctx, reinterpret_cast<unsigned char*>(uncompressed.data()),
                                  &size, &q->Q(), SECP256K1_EC_UNCOMPRESSED);
    secp256k1_context_destroy(ctx);
    std::string upper = text;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Read through an integer: leading zeros and a dropped leading zero digit are tolerated.
    for (const std::string& form : {upper, HexEncode(uncompressed), "0000" + text, text.substr(1)})
      EXPECT_EQ(TCrypto::PublicKeyToHex(TCrypto::PublicKeyFromHex(form)), text) << form;
  }
  const std::string x = hex.substr(2);
  // An empty text, non-hex, x one byte short, prefix 05, an all-f x, "0", "00" before x, "8"
  // before the whole key and "04" with x repeated as y must all throw.
  for (const std::string& bad : {std::string(), std::string("zz"), "02" + x.substr(2), "05" + x,
                                 "02" + std::string(64, 'f'), std::string("0"), "00" + x, "8" + hex,
                                 "04" + x + x})
    EXPECT_THROW((void)TCrypto::PublicKeyFromHex(bad), TVLCryptoError) << bad;
}

TEST(Address, OfKeyOneAndItsBase58CheckLayout) {
  EXPECT_EQ(TCrypto::AddressOf(TCrypto::PublicKeyOf(KeyOne())), "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");
  for (int i = 0; i < 10; ++i) {
    IECPrivateKeyParameters d;
    IECPublicKeyParameters q;
    TCrypto::GenerateKeyPair(d, q);
    const std::string address = TCrypto::AddressOf(q);
    ASSERT_EQ(address[0], '1');
    // Base58Check layout: 25 bytes of a zero version byte, 20 payload bytes and a checksum equal
    // to the first four bytes of SHA-256 applied twice to the first 21 bytes; the zero byte is
    // what makes every address start with '1'.
    const std::string raw = Base58Decode(address);
    ASSERT_EQ(raw.size(), 25u) << address;
    EXPECT_EQ(raw[0], '\0');
    EXPECT_EQ(raw.substr(21), SHA256Of(SHA256Of(raw.substr(0, 21))).substr(0, 4));
  }
}

TEST(Signature, DeterministicAndCheckedByteForByte) {
  // The published RFC 6979 vector for key 1 (low-S form).
  const std::string signature = TCrypto::Sign("Satoshi Nakamoto", KeyOne());
  EXPECT_EQ(HexEncode(signature),
            "934b1ea10a4b3c1757e2b0c017d0b6143ce3c9a7e6a4a49860d7a6ab210ee3d8"
            "2442ce9d2b916064108014783e923ec36b49743e2ffa1c4496f01a512aafd9e5");

  IECPrivateKeyParameters d;
  IECPublicKeyParameters q;
  TCrypto::GenerateKeyPair(d, q);
  const std::string message = "header.payload";
  const std::string sig = TCrypto::Sign(message, d);
  // r and s of 32 bytes each, as the GroupOrder case below places s in the second half.
  ASSERT_EQ(sig.size(), 64u);
  // The same key and message give the same bytes, so signing is deterministic.
  EXPECT_EQ(TCrypto::Sign(message, d), sig);
  EXPECT_TRUE(TCrypto::Verify(message, sig, q));
  // Signatures from the support helpers interoperate with these keys.
  EXPECT_TRUE(ECDSAVerify(message, ECDSASign(message, d), q));
  for (size_t i = 0; i < sig.size(); ++i)
    EXPECT_FALSE(TCrypto::Verify(message, FlipByte(sig, i), q)) << i;
  // Too short, too long, or the right length with the bytes shifted by one all fail.
  EXPECT_FALSE(TCrypto::Verify(message, sig.substr(0, 63), q));
  EXPECT_FALSE(TCrypto::Verify(message, sig + '\0', q));
  EXPECT_FALSE(TCrypto::Verify(message, "\0" + sig.substr(0, 63), q));
  EXPECT_FALSE(TCrypto::Verify("header.payloaD", sig, q));
  EXPECT_FALSE(TCrypto::Verify(message, sig, TCrypto::PublicKeyOf(KeyOne())));
  // r or s of 0 or at least n never verify.
  EXPECT_FALSE(TCrypto::Verify(message, std::string(64, '\0'), q));
  // s is set to GroupOrder while r is kept.
  EXPECT_FALSE(TCrypto::Verify(message, sig.substr(0, 32) + Bytes(GroupOrder), q));
  // A high-S form of the same signature is valid ECDSA and verifies.
  const std::string high = WithHighS(sig);
  EXPECT_NE(high, sig);
  EXPECT_TRUE(TCrypto::Verify(message, high, q));
}

TEST(ECIES, SizesAndRoundTrip) {
  IECPrivateKeyParameters d;
  IECPublicKeyParameters q;
  TCrypto::GenerateKeyPair(d, q);
  const struct {
    size_t plain, cipher;
  } sizes[] = {{0, 97}, {1, 97}, {15, 97}, {16, 113}, {17, 113}, {100, 193}};
  for (const auto& s : sizes) {
    const std::string plain(s.plain, 'p');
    std::string cipher;
    ASSERT_TRUE(TCrypto::EncryptECIES(q, plain, cipher));
    EXPECT_EQ(cipher.size(), s.cipher);
    TEnvelope e(cipher);
    std::string back;
    ASSERT_TRUE(TCrypto::DecryptECIES(d, e.iv, e.ephemeralPK, e.mac, e.cipherText, back));
    EXPECT_EQ(back, plain);
    // Feeds the same fields through the byte-vector overload.
    const auto bytes = [](const std::string& s) { return TBytes(s.begin(), s.end()); };
    back.clear();
    ASSERT_TRUE(TCrypto::DecryptECIES(d, bytes(e.iv), bytes(e.ephemeralPK), bytes(e.mac),
                                      bytes(e.cipherText), back));
    EXPECT_EQ(back, plain);
    std::string other;
    EXPECT_TRUE(TCrypto::EncryptECIES(q, plain, other));
    // Encrypting the same text twice gives different envelopes.
    EXPECT_NE(other, cipher);
  }
}

TEST(ECIES, AnyChangedByteOrWrongLengthFails) {
  IECPrivateKeyParameters d;
  IECPublicKeyParameters q;
  TCrypto::GenerateKeyPair(d, q);
  std::string cipher;
  ASSERT_TRUE(TCrypto::EncryptECIES(q, "the application key", cipher));
  std::string plain = "stale";
  // Every flipped byte anywhere fails and leaves plain empty; the first failure already clears
  // "stale".
  for (size_t i = 0; i < cipher.size(); ++i) {
    TEnvelope e(FlipByte(cipher, i));
    EXPECT_FALSE(TCrypto::DecryptECIES(d, e.iv, e.ephemeralPK, e.mac, e.cipherText, plain)) << i;
    EXPECT_TRUE(plain.empty());
  }
  IECPrivateKeyParameters other;
  TCrypto::GeneratePrivateKey(other);
  TEnvelope good(cipher);
  // A different private key also fails against an untouched envelope.
  EXPECT_FALSE(TCrypto::DecryptECIES(other, good.iv, good.ephemeralPK, good.mac, good.cipherText, plain));
  // Each field shortened, lengthened or emptied; the ephemeral key also with a first byte that
  // announces another length.
  for (int field = 0; field < 4; ++field) {
    for (int change = 0; change < 3; ++change) {
      TEnvelope e(cipher);
      std::string& f = *e.Field(field);
      // Change 0 drops the last byte, 1 appends 16 bytes copied from the field's start, 2 empties
      // it.
      f = change == 0 ? f.substr(0, f.size() - 1) : change == 1 ? f + f.substr(0, 16) : "";
      EXPECT_FALSE(TCrypto::DecryptECIES(d, e.iv, e.ephemeralPK, e.mac, e.cipherText, plain))
          << field << " " << change;
    }
  }
  // The ephemeral key's first byte is replaced by values other than the 02 or 03 a compressed key
  // starts with.
  for (char first : {'\x00', '\x04', '\x06', '\x07', '\x05'}) {
    TEnvelope e(cipher);
    e.ephemeralPK[0] = first;
    EXPECT_FALSE(TCrypto::DecryptECIES(d, e.iv, e.ephemeralPK, e.mac, e.cipherText, plain));
  }
}

// An envelope with a matching MAC whose plaintext does not end in valid PKCS#7 padding.
TEST(ECIES, BadPaddingUnderAGoodMACGivesFalse) {
  IECPrivateKeyParameters d;
  IECPublicKeyParameters q;
  TCrypto::GenerateKeyPair(d, q);
  // Final byte 0, final byte 3 with a 2 before it, and final byte 0x11, which is 17 and longer
  // than a block, are each invalid PKCS#7 padding.
  for (std::string_view lastBlock : {std::string_view("0123456789abcde\0", 16),
                                     std::string_view("0123456789abcd\x02\x03", 16),
                                     std::string_view("0123456789abcde\x11", 16)}) {
    const TEnvelope e(EnvelopeOfBlock(q, lastBlock));
    std::string plain = "stale";
    EXPECT_FALSE(TCrypto::DecryptECIES(d, e.iv, e.ephemeralPK, e.mac, e.cipherText, plain));
    EXPECT_TRUE(plain.empty());
  }
}

TEST(ECIES, JSONEnvelope) {
  IECPrivateKeyParameters d;
  IECPublicKeyParameters q;
  TCrypto::GenerateKeyPair(d, q);
  const std::string key = TCrypto::PrivateKeyToHex(d);
  std::string cipher;
  ASSERT_TRUE(TCrypto::EncryptECIES(q, key, cipher));
  const TEnvelope e(cipher);
  std::string plain;
  ASSERT_TRUE(TCrypto::DecryptECIESJSON(d, e.HexJSON(), plain));
  EXPECT_EQ(plain, key);
  // Upper-case digits, both in the envelope's own hexadecimal and in its members.
  plain.clear();
  ASSERT_TRUE(TCrypto::DecryptECIESJSON(d, e.HexJSON(true), plain));
  EXPECT_EQ(plain, key);
  const std::string json = e.JSON();
  const std::string notHex = e.HexJSON() + "0";
  // An odd digit count, non-hex text, a JSON array, non-JSON, truncated JSON, an empty object and
  // an object with a non-hex IV must fail and empty plain.
  for (const std::string& bad : {notHex, std::string("zz"), HexEncode("[1,2]"), HexEncode("no object"),
                                 HexEncode(json.substr(0, json.size() - 1)), HexEncode("{}"),
                                 HexEncode(R"({"iv":"zz"})")}) {
    plain = "stale";
    EXPECT_FALSE(TCrypto::DecryptECIESJSON(d, bad, plain)) << bad;
    EXPECT_TRUE(plain.empty());
  }
}

TEST(DeriveSharedKeys, SplitsTheSHA512OfTheSecret) {
  const TSecretBytes secret(32, 7);
  TSecretBytes enc, mac;
  TCrypto::DeriveSharedKeys(secret, enc, mac);
  unsigned char h[64];
  // enc must be the first 32 bytes of SHA-512 of the secret and mac the last 32.
  SHA512(secret.data(), secret.size(), h);
  EXPECT_EQ(TBytes(enc.begin(), enc.end()), TBytes(h, h + 32));
  EXPECT_EQ(TBytes(mac.begin(), mac.end()), TBytes(h + 32, h + 64));
}

TEST(AES, LayoutSizesAndDecryption) {
  const std::string hexKey = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
  const std::string key = Bytes(hexKey);
  const struct {
    size_t data, encrypted;
  } cases[] = {{0, 32}, {1, 32}, {15, 32}, {16, 48}, {17, 48}, {2 * 1024 * 1024, 2 * 1024 * 1024 + 32}};
  for (const auto& c : cases) {
    std::string data(c.data, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    std::string a, b;
    ASSERT_TRUE(TCrypto::EncryptAES(hexKey, data.data(), static_cast<int64_t>(data.size()), a));
    ASSERT_TRUE(TCrypto::EncryptAES(hexKey, data.data(), static_cast<int64_t>(data.size()), b));
    EXPECT_EQ(a.size(), c.encrypted);
    EXPECT_NE(a, b);
    // The first 16 bytes are the IV and the rest decrypts under the key decoded from hexKey.
    EXPECT_EQ(AESDecrypt(key, a.substr(0, 16), a.substr(16)), data);
  }
  std::string out = "stale";
  // 63 digits, 65 digits, non-hex and empty keys fail and empty out.
  for (const std::string& bad : {hexKey.substr(1), hexKey + "0", std::string(64, 'g'), std::string()}) {
    EXPECT_FALSE(TCrypto::EncryptAES(bad, "x", 1, out)) << bad;
    EXPECT_TRUE(out.empty());
  }
}

TEST(AES, PasswordForm) {
  const std::string salt = "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH";
  const std::string data = "https://example.invalid/a/long/link";
  std::string key(48, '\0');
  // Reference: PBKDF2-HMAC-SHA256 with 60000 rounds gives 48 bytes, 32 of key followed by 16 used
  // below as IV.
  PKCS5_PBKDF2_HMAC("pass", 4, reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), 60000, EVP_sha256(), 48,
                    reinterpret_cast<unsigned char*>(key.data()));
  const std::string a = TCrypto::EncryptWithPassword("pass", salt, 60000, data, true);
  const std::string b = TCrypto::EncryptWithPassword("pass", salt, 60000, data, true);
  // The 35-character link pads to 48 bytes, with the 16-byte IV in front 64.
  EXPECT_EQ(a.size(), 16 + 48u);
  EXPECT_NE(a, b);
  EXPECT_EQ(AESDecrypt(key.substr(0, 32), a.substr(0, 16), a.substr(16)), data);
  const std::string bare = TCrypto::EncryptWithPassword("pass", salt, 60000, data, false);
  EXPECT_EQ(bare.size(), 48u);
  // Without an IV in front, the last 16 derived bytes are the IV.
  EXPECT_EQ(AESDecrypt(key.substr(0, 32), key.substr(32), bare), data);
  // An iteration count of 0 throws.
  EXPECT_THROW((void)TCrypto::EncryptWithPassword("pass", salt, 0, data, true), TVLCryptoError);
}

std::string MakeToken(std::string_view header, std::string_view payloadPart,
                      const IECPrivateKeyParameters& key) {
  // Signs header and payload parts joined by a dot, so any header or payload text makes a token
  // whose signature verifies.
  const std::string input = Base64URLEncode(header) + "." + std::string(payloadPart);
  return input + "." + Base64URLEncode(TCrypto::Sign(input, key));
}

TEST(JWT, SignAndDecode) {
  IECPrivateKeyParameters d;
  IECPublicKeyParameters q;
  TCrypto::GenerateKeyPair(d, q);
  const std::string payload = R"({"iss":"did:btc-addr:1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH","n":1})";
  const std::string token = TCrypto::SignJWT(payload, d);
  const size_t dot1 = token.find('.');
  const size_t dot2 = token.find('.', dot1 + 1);
  ASSERT_NE(dot2, std::string::npos);
  EXPECT_EQ(token.find('.', dot2 + 1), std::string::npos);
  // The header part is fixed, whatever the payload.
  EXPECT_EQ(token.substr(0, dot1), "eyJhbGciOiJFUzI1NksiLCJ0eXAiOiJKV1QifQ");
  EXPECT_EQ(token.substr(dot1 + 1, dot2 - dot1 - 1), Base64URLEncode(payload));
  std::string signedText, decoded, signature;
  ASSERT_TRUE(TCrypto::DecodeJWT(token, signedText, decoded, signature, false));
  EXPECT_EQ(signedText, token.substr(0, dot2));
  EXPECT_EQ(decoded, payload);
  EXPECT_TRUE(TCrypto::Verify(signedText, signature, q));
  EXPECT_EQ(TCrypto::SignJWT(payload, d), token);
}

TEST(JWT, DecodeLimitsAndHeaderChecks) {
  const auto key = KeyOne();
  const std::string payload = Base64URLEncode("{}");
  // Headers whose base64url form is 511 or 512 characters: the first dot at 512 or 513.
  auto paddedHeader = [](size_t bytes) {
    std::string h = R"({"alg":"ES256K","typ":"JWT","pad":")";
    h += std::string(bytes - h.size() - 2, 'x');
    return h + "\"}";
  };
  ASSERT_EQ(Base64URLEncode(paddedHeader(383)).size(), 511u);
  ASSERT_EQ(Base64URLEncode(paddedHeader(384)).size(), 512u);
  const std::string standard = R"({"alg":"ES256K","typ":"JWT"})";
  // Payload parts of 2,699 and 2,700 characters: the second dot 2,700 or 2,701 after the first.
  const std::string payload2699 = Base64URLEncode(std::string(2024, 'p'));
  const std::string payload2700 = Base64URLEncode(std::string(2025, 'p'));
  ASSERT_EQ(payload2699.size(), 2699u);
  ASSERT_EQ(payload2700.size(), 2700u);
  const struct {
    std::string token;
    bool ok;
  } cases[] = {
      {MakeToken(standard, payload, key), true},
      {MakeToken(paddedHeader(383), payload, key), true},
      {MakeToken(paddedHeader(384), payload, key), false},
      {MakeToken(standard, payload2699, key), true},
      {MakeToken(standard, payload2700, key), false},
      {MakeToken(R"({"typ":"jwt","alg":"es256k"})", payload, key), true},
      {MakeToken(R"({"ALG":"Es256K","TYP":"Jwt"})", payload, key), true},
      {MakeToken(R"({"alg":"ES256","typ":"JWT"})", payload, key), false},
      {MakeToken(R"({"alg":"ES256K","typ":"JWS"})", payload, key), false},
      {MakeToken(R"({"alg":"ES256K "," typ":"JWT"})", payload, key), false},
      {MakeToken(R"({"alg":"ES256K"})", payload, key), false},
      {MakeToken(R"({"alg":"none","typ":"JWT"})", payload, key), false},
      {MakeToken("not json", payload, key), false},
      {"!!!." + payload + ".sig", false},
      {"", false},
      {Base64URLEncode(standard), false},
      {Base64URLEncode(standard) + "." + payload, false},
  };
  for (const auto& c : cases) {
    std::string signedText = "x", decoded = "x", signature = "x";
    EXPECT_EQ(TCrypto::DecodeJWT(c.token, signedText, decoded, signature, false), c.ok)
        << c.token.substr(0, 80);
    if (!c.ok) {
      // A failed decode empties all three outputs that came in holding "x".
      EXPECT_TRUE(signedText.empty() && decoded.empty() && signature.empty());
    } else {
      EXPECT_TRUE(TCrypto::Verify(signedText, signature, TCrypto::PublicKeyOf(key)));
    }
  }
  // A part that is not base64url decodes to empty bytes without failing the decoding.
  std::string signedText, decoded, signature;
  // An invalid payload part and an extra dot still succeed, leaving payload and signature empty.
  EXPECT_TRUE(TCrypto::DecodeJWT(Base64URLEncode(standard) + ".a*b.c.d", signedText, decoded,
                                 signature, false));
  EXPECT_TRUE(decoded.empty() && signature.empty());
}

TEST(JWT, InflatedPayloadIsVerifiedInItsUncompressedForm) {
  IECPrivateKeyParameters d;
  IECPublicKeyParameters q;
  TCrypto::GenerateKeyPair(d, q);
  std::string claims = R"({"jti":"1","public_keys":[")" + TCrypto::PublicKeyToHex(q) + R"("],"profile":{}})";
  const std::string token = TCrypto::SignJWT(claims, d);
  const size_t dot1 = token.find('.');
  const size_t dot2 = token.find('.', dot1 + 1);
  // Only the payload part is swapped for base64url of raw DEFLATE; the signature part is kept.
  const std::string compressed = token.substr(0, dot1 + 1) + Base64URLEncode(RawDeflate(claims, 9)) +
                                 token.substr(dot2);
  std::string signedText, payload, signature;
  ASSERT_TRUE(TCrypto::DecodeJWT(compressed, signedText, payload, signature, true));
  EXPECT_EQ(payload, claims);
  // signedText carries the uncompressed payload, identical to the original token's first two
  // parts, so the original signature verifies.
  EXPECT_EQ(signedText, token.substr(0, dot2));
  EXPECT_TRUE(TCrypto::Verify(signedText, signature, q));
  // A payload part that is not raw DEFLATE data is the decompressor's error.
  EXPECT_THROW((void)TCrypto::DecodeJWT(token, signedText, payload, signature, true), TVLCryptoError);
}

TEST(RandomString, LengthAndAlphabet) {
  EXPECT_EQ(TCrypto::RandomString(0), "");
  // A negative length gives empty text.
  EXPECT_EQ(TCrypto::RandomString(-3), "");
  const std::string text = TCrypto::RandomString(10);
  ASSERT_EQ(text.size(), 10u);
  for (const char c : text) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  EXPECT_NE(TCrypto::RandomString(32), TCrypto::RandomString(32));
}

TEST(RandomHex, DigitsAndCase) {
  EXPECT_EQ(TCrypto::RandomHex(0), "");
  EXPECT_EQ(TCrypto::RandomHex(-1), "");
  for (const bool upper : {false, true}) {
    const std::string text = TCrypto::RandomHex(16, upper);
    // n random bytes give 2n digits.
    ASSERT_EQ(text.size(), 32u);
    const std::string_view digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (const char c : text) EXPECT_NE(digits.find(c), std::string_view::npos) << c;
  }
  EXPECT_NE(TCrypto::RandomHex(16), TCrypto::RandomHex(16));
}

// Known digests (FIPS 180-2 examples), lower case.
TEST(SHA256Hex, KnownDigests) {
  EXPECT_EQ(TCrypto::SHA256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(TCrypto::SHA256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string bytes("\0\xff", 2);
  // A zero and a 0xff byte check that binary input is hashed as is.
  EXPECT_EQ(TCrypto::SHA256Hex(bytes), HexEncode(SHA256Of(bytes)));
}

// The upload's part threads and the sign-in threads share key objects and the one context.
TEST(Crypto, SharedKeysAcrossThreads) {
  IECPrivateKeyParameters d;
  IECPublicKeyParameters q;
  TCrypto::GenerateKeyPair(d, q);
  std::vector<std::thread> threads;
  // Each thread counts into its own slot, so no two threads write the same int.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const std::string message = "part " + std::to_string(t * 100 + i);
        std::string cipher, plain;
        const bool ok = TCrypto::Verify(message, TCrypto::Sign(message, d), q) &&
                        TCrypto::EncryptECIES(q, message, cipher) &&
                        TCrypto::DecryptECIES(d, cipher.substr(0, 16), cipher.substr(16, 33),
                                              cipher.substr(49, 32), cipher.substr(81), plain) &&
                        plain == message;
        if (!ok) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace kv
