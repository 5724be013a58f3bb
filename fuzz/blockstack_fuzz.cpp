// A sign-in answer token from outside, checked against the fixed transit key its seeds were made
// for, so that the fuzzer reaches the signature, issuer and key checks: no crash, hang, exception
// or read past the end. A good answer takes a key and a hub that is empty or a web address; a
// refused one gives its code and changes nothing.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "sharing/blockstack.h"
#include "sharing/crypto.h"
#include "sharing/gaia.h"
#include "sharing/sharing_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv;
  std::unique_ptr<char[]> text(new char[size]);
  if (size > 0) std::memcpy(text.get(), data, size);
  // The seeds' private_key claims are encrypted to this key.
  static const IECPrivateKeyParameters transit =
      TCrypto::PrivateKeyFromHex("1b2c3d4e5f60718293a4b5c6d7e8f90112233445566778899aabbccddeeff001");
  TBlockStack auth;
  const int32_t code = auth.HandleAuthResponse(std::string_view(text.get(), size), transit);
  switch (code) {
    case barOK:
      if (!auth.Active() || !auth.PrivateKey() || !auth.PublicKey()) __builtin_trap();
      if (!auth.HubURL().empty() && !IsWebURL(auth.HubURL())) __builtin_trap();
      break;
    case barUnreadable:
    case barNotOnePublicKey:
    case barBadSignature:
    case barWrongIssuer:
    case barBadPrivateKey:
      if (auth.Active() || auth.PrivateKey() || auth.HubURL() != DefaultHubURL || !auth.Username().empty())
        __builtin_trap();
      break;
    default:
      __builtin_trap();
  }
  return 0;
}
