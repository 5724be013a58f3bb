// Our side of the interoperability tests: a command-line front to the cryptography services
// and the sign-in client that interop.js feeds with the peers' outputs and whose outputs it hands to the peers.
// Binary data travels as hexadecimal; every answer is lines of name=value.

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "sharing/blockstack.h"
#include "sharing/codecs.h"
#include "sharing/crypto.h"
#include "sharing/json_members.h"
#include "sharing/sharing_settings.h"

namespace {

using namespace kv;

void Put(std::string_view name, std::string_view value) {
  std::printf("%.*s=%.*s\n", static_cast<int>(name.size()), name.data(),
              static_cast<int>(value.size()), value.data());
}

std::string FromHex(std::string_view hex) {
  std::string bytes;
  if (!HexDecode(hex, bytes)) throw std::runtime_error("argument is not hexadecimal");
  return bytes;
}

// make <private key or -> <payload> <plaintext hex>: a key pair (the given key or a new one),
// its text forms, a token of the payload and an envelope of the plaintext to its public key.
int Make(const std::vector<std::string>& args) {
  IECPrivateKeyParameters d;
  if (args[0] == "-")
    TCrypto::GeneratePrivateKey(d);
  else
    d = TCrypto::PrivateKeyFromHex(args[0]);
  const IECPublicKeyParameters q = TCrypto::PublicKeyOf(d);
  Put("privateKey", TCrypto::PrivateKeyToHex(d));
  Put("publicKey", TCrypto::PublicKeyToHex(q));
  Put("address", TCrypto::AddressOf(q));
  Put("token", TCrypto::SignJWT(args[1], d));
  std::string cipher;
  (void)TCrypto::EncryptECIES(q, FromHex(args[2]), cipher);
  Put("ecies", HexEncode(cipher));
  return 0;
}

// symmetric <hex key> <password> <salt> <data hex>: the AES, password and deflate outputs.
int Symmetric(const std::vector<std::string>& args) {
  const std::string data = FromHex(args[3]);
  std::string encrypted;
  if (!TCrypto::EncryptAES(args[0], data.data(), static_cast<int64_t>(data.size()), encrypted))
    throw std::runtime_error("EncryptAES failed");
  Put("aes", HexEncode(encrypted));
  Put("passwordWithIV", HexEncode(TCrypto::EncryptWithPassword(args[1], args[2], 60000, data, true)));
  Put("passwordBare", HexEncode(TCrypto::EncryptWithPassword(args[1], args[2], 60000, data, false)));
  Put("rawDeflate", HexEncode(RawDeflate(data, 1)));
  Put("zlib", HexEncode(ZlibCompress(data, 1)));
  return 0;
}

// verify <public key> <token>: decodes without inflating and verifies.
int Verify(const std::vector<std::string>& args) {
  std::string signedText, payload, signature;
  const bool decoded = TCrypto::DecodeJWT(args[1], signedText, payload, signature, false);
  Put("decoded", decoded ? "1" : "0");
  Put("verified",
      decoded && TCrypto::Verify(signedText, signature, TCrypto::PublicKeyFromHex(args[0])) ? "1"
                                                                                          : "0");
  Put("payload", HexEncode(payload));
  return 0;
}

// signin <transit private key> <signer's public key> <token>: the sign-in answer, its payload
// raw-deflated: decodes with inflating, verifies and decrypts the application key.
int SignIn(const std::vector<std::string>& args) {
  std::string signedText, payload, signature;
  const bool decoded = TCrypto::DecodeJWT(args[2], signedText, payload, signature, true);
  Put("decoded", decoded ? "1" : "0");
  const IECPublicKeyParameters signer = TCrypto::PublicKeyFromHex(args[1]);
  Put("verified", decoded && TCrypto::Verify(signedText, signature, signer) ? "1" : "0");
  Put("address", TCrypto::AddressOf(signer));
  static constexpr std::string_view Names[] = {"private_key", "iss"};
  std::vector<std::string> claims;
  if (!ReadJSONMembers(payload, Names, claims)) throw std::runtime_error("claims unreadable");
  Put("iss", claims[1]);
  std::string appKey;
  const bool decrypted =
      TCrypto::DecryptECIESJSON(TCrypto::PrivateKeyFromHex(args[0]), claims[0], appKey);
  Put("decrypted", decrypted ? "1" : "0");
  if (decrypted) Put("appKey", TCrypto::PrivateKeyToHex(TCrypto::PrivateKeyFromHex(appKey)));
  return 0;
}

// request <transit private key>: the sign-in request URL for the transit key, as the manager
// asks for it.
int Request(const std::vector<std::string>& args) {
  const TBlockStack auth;
  const IECPrivateKeyParameters transit = TCrypto::PrivateKeyFromHex(args[0]);
  const std::string url =
      auth.MakeAuthRequest(AppRedirectURL, AppManifestURL, AppURL, transit, "vlv", "8");
  Put("url", url);
  Put("token", url.substr(url.find("authRequest=") + 12));
  return 0;
}

// answer <transit private key> <token>: the sign-in client's check of a sign-in answer, and
// what it took from it.
int Answer(const std::vector<std::string>& args) {
  TBlockStack auth;
  auth.SetHubURL("unchanged");
  Put("code", std::to_string(auth.HandleAuthResponse(args[1], TCrypto::PrivateKeyFromHex(args[0]))));
  Put("active", auth.Active() ? "1" : "0");
  if (auth.Active()) Put("appKey", TCrypto::PrivateKeyToHex(auth.PrivateKey()));
  Put("hubUrl", auth.HubURL());
  Put("username", auth.Username());
  return 0;
}

// decrypt <private key> <hex JSON envelope>.
int Decrypt(const std::vector<std::string>& args) {
  std::string plain;
  const bool ok = TCrypto::DecryptECIESJSON(TCrypto::PrivateKeyFromHex(args[0]), args[1], plain);
  Put("decrypted", ok ? "1" : "0");
  Put("plain", HexEncode(plain));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const struct {
    std::string_view name;
    size_t argCount;
    int (*run)(const std::vector<std::string>&);
  } commands[] = {{"make", 3, Make},
                  {"symmetric", 4, Symmetric},
                  {"verify", 2, Verify},
                  {"signin", 3, SignIn},
                  {"request", 1, Request},
                  {"answer", 2, Answer},
                  {"decrypt", 2, Decrypt}};
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s make|symmetric|verify|signin|request|answer|decrypt ARGS...\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& command : commands) {
    if (command.name != argv[1]) continue;
    if (args.size() != command.argCount) {
      std::fprintf(stderr, "%s takes %zu arguments\n", argv[1], command.argCount);
      return 2;
    }
    try {
      return command.run(args);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
      return 3;
    }
  }
  std::fprintf(stderr, "unknown command %s\n", argv[1]);
  return 2;
}
