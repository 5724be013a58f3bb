#pragma once
// The client side of the Blockstack sign-in: the request URL that the browser opens at the
// authenticator, and the check of the answer token that comes back through the URL scheme.
// The sharing manager owns one TBlockStack. No lock: one thread at a time uses it during a
// sign-in; PrivateKey, PublicKey and HubURL may be read on other threads once it has ended.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sharing/crypto.h"

namespace kv {

// The claims of a sign-in answer that the client reads; other claims are ignored.
struct TBlockStackAuthResponse {
  std::string iss;
  std::string private_key;
  std::vector<std::string> public_keys;
  std::string username;
  std::string version;
  std::string hubUrl;

  // Fills the claims from the answer's payload JSON. A null string claim reads as empty and a
  // number as its text; a repeated claim counts at its first occurrence. False when the payload
  // is not an object, or a claim has a kind it cannot hold (a null public_keys reads as none).
  [[nodiscard]] bool Read(std::string_view payload);
};

// Answer check results of HandleAuthResponse; the manager maps them to TVLErrorKind.
enum TBlockStackAuthResult : int32_t {
  barOK = 0,
  barNoTransitKey = 2,
  barUnreadable = 3,
  barNotOnePublicKey = 4,
  barBadSignature = 5,
  barWrongIssuer = 6,
  barBadPrivateKey = 8,
};

class TBlockStack final {
 public:
  // Inactive, with the public hub's address as HubURL.
  TBlockStack();

  // False until a private key is first set.
  bool Active() const { return m_active; }
  const IECPrivateKeyParameters& PrivateKey() const { return m_privateKey; }
  // Stores a different key object with its public key and makes the client active; setting the
  // same object again does nothing. Requires: key is not empty.
  void SetPrivateKey(const IECPrivateKeyParameters& key);
  const IECPublicKeyParameters& PublicKey() const { return m_publicKey; }
  const std::string& HubURL() const { return m_hubURL; }
  void SetHubURL(std::string url) { m_hubURL = std::move(url); }
  const std::string& Username() const { return m_username; }
  void SetUsername(std::string name) { m_username = std::move(name); }

  // The authenticator's sign-in address carrying a request token signed with transitKey, whose
  // payload ends with the extra member (written again when it repeats a name). Changes nothing.
  [[nodiscard]] std::string MakeAuthRequest(std::string_view redirectURI,
                                            std::string_view manifestURI,
                                            std::string_view domain,
                                            const IECPrivateKeyParameters& transitKey,
                                            std::string_view extraKey,
                                            std::string_view extraValue) const;

  // Checks an answer token against the transit key of its request and, when it is good, takes
  // the application key, the hub URL and the user name it grants. A rejected answer changes
  // nothing. Never throws for bad input: every fault of the token is one of the codes.
  [[nodiscard]] int32_t HandleAuthResponse(std::string_view token,
                                           const IECPrivateKeyParameters& transitKey);

 private:
  bool m_active = false;
  IECPrivateKeyParameters m_privateKey;
  IECPublicKeyParameters m_publicKey;
  std::string m_hubURL;
  std::string m_username;
};

}  // namespace kv
