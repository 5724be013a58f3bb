// A hub information answer from outside: no crash, hang or read past the end. A taken answer
// leaves a read prefix that is empty or a web address, and a token; a refused one changes
// nothing the hub held.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "sharing/crypto.h"
#include "sharing/gaia.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv;
  // An exact-size copy, so a read past the end is caught by the sanitizer.
  std::unique_ptr<char[]> text(new char[size]);
  if (size > 0) std::memcpy(text.get(), data, size);
  static const IECPrivateKeyParameters key = TCrypto::PrivateKeyFromHex("2a");
  TGaiaHub hub;
  hub.SetPrivateKey(key);
  hub.SetHost("https://hub.example");
  hub.ConnectWith("https://kept.example/read", "kept");
  const std::string keptToken = hub.Token();
  if (!hub.TakeHubInfo(std::string_view(text.get(), size))) {
    if (hub.UrlPerfix() != "https://kept.example/read" || hub.ChallengeText() != "kept" ||
        hub.Token() != keptToken)
      __builtin_trap();
    return 0;
  }
  if (!hub.UrlPerfix().empty() && !IsWebURL(hub.UrlPerfix())) __builtin_trap();
  if (!hub.Token().starts_with("v1:")) __builtin_trap();
  // Read addresses are built from the prefix alone: one taken is one read from.
  if (!hub.UrlPerfix().empty() && !IsWebURL(hub.GetURL("name", false))) __builtin_trap();
  return 0;
}
