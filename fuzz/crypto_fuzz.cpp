// Texts from outside reach the cryptography as tokens, envelopes and key texts, and the sign-in
// client as answer tokens and their claims; none may crash, hang or read out of bounds, and the
// only exception is the documented one (the sign-in client raises none at all).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sharing/blockstack.h"
#include "sharing/codecs.h"
#include "sharing/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const IECPrivateKeyParameters key = TCrypto::PrivateKeyFromHex("2a");
  std::string signedText, payload, signature;
  if (TCrypto::DecodeJWT(text, signedText, payload, signature, false))
    (void)TCrypto::Verify(signedText, signature, TCrypto::PublicKeyOf(key));
  try {
    (void)TCrypto::DecodeJWT(text, signedText, payload, signature, true);
  } catch (const TVLCryptoError&) {
  }
  std::string plain;
  (void)TCrypto::DecryptECIESJSON(key, text, plain);
  (void)TCrypto::DecryptECIESJSON(key, HexEncode(text), plain);
  for (auto read : {+[](std::string_view t) { (void)TCrypto::PublicKeyFromHex(t); },
                    +[](std::string_view t) { (void)TCrypto::PrivateKeyFromHex(t); }}) {
    try {
      read(text.substr(0, 256));
    } catch (const TVLCryptoError&) {
    }
  }
  TBlockStackAuthResponse claims;
  (void)claims.Read(text);
  TBlockStack auth;
  (void)auth.HandleAuthResponse(text, key);
  return 0;
}
