#pragma once
// The client of one Gaia storage hub for one secp256k1 key: reads the hub's information, makes
// the bearer token that authorises writes, stores objects under the key's address and reads them
// back through the hub's read prefix.
// Owned by its provider or its creator. The setters, Connect, ConnectWith and FetchHubInfo run
// before any upload; Upload, Download and GetURL only read and may run on several threads at once.

#include <cstdint>
#include <string>
#include <string_view>

#include "sharing/cancellation.h"
#include "sharing/crypto.h"

namespace kv {

// True for an "http://" or "https://" address (the scheme in either case) with a host, perhaps
// a port, no user information, and only the characters a URL may hold, quotes excepted: hub
// addresses and read prefixes come from outside and end up in request lines and share links,
// so no control character, blank or quote may ride along.
[[nodiscard]] bool IsWebURL(std::string_view url);

class TGaiaHub final {
 public:
  // The content type of an upload that names none.
  static constexpr std::string_view DefaultMimeType = "application/octet-stream";

  // The hub's origin, kept without one trailing "/" or "\".
  const std::string& Host() const { return m_host; }
  void SetHost(std::string_view host);
  // Setting a different key object also sets Address; Token is not renewed.
  const IECPrivateKeyParameters& PrivateKey() const { return m_privateKey; }
  void SetPrivateKey(const IECPrivateKeyParameters& key);
  const std::string& UrlPerfix() const { return m_urlPerfix; }
  const std::string& ChallengeText() const { return m_challengeText; }
  // The bearer token; a secret, never logged or shown.
  const std::string& Token() const { return m_token; }
  const std::string& Address() const { return m_address; }
  // The cancellation every request of this client runs under (none: requests are never
  // cancelled); a copy of the client keeps it.
  const TCancellationRef& Cancellation() const { return m_cancellation; }
  void SetCancellation(TCancellationRef cancellation) { m_cancellation = std::move(cancellation); }

  // The body of Host + "/hub_info" when the request succeeds, else empty (also for a Host that
  // is no web address, which is not asked).
  [[nodiscard]] std::string GetHubInfo() const;
  // Asks the hub for its information and takes it (TakeHubInfo).
  [[nodiscard]] bool FetchHubInfo();
  // Reads "read_url_prefix" and "challenge_text" of a hub information answer and makes Token.
  // False, changing nothing, when the answer is empty, holds no JSON object or gives a read
  // prefix that is not empty and no web address (IsWebURL).
  [[nodiscard]] bool TakeHubInfo(std::string_view json);
  // Asks the hub only while the read prefix or the challenge is empty; otherwise it only makes a
  // fresh token from the kept challenge.
  [[nodiscard]] bool Connect();
  // Takes the prefix (unchanged) and the challenge from the caller and makes Token.
  void ConnectWith(std::string_view urlPrefix, std::string_view challenge);
  // "v1:" and a token signed with PrivateKey over gaiaChallenge, hubUrl, iss, a fresh salt and
  // iat, the current Unix time in seconds. Throws TVLCryptoError without a key.
  [[nodiscard]] std::string MakeToken(std::string_view challenge) const;

  // Host/store/Address/path for writing, UrlPerfix/Address/path for reading; path is not encoded.
  [[nodiscard]] std::string GetURL(std::string_view path, bool forWrite) const;
  // Stores data at path; a hub result code (TNetwork::StatusToResult). publicURL: the answer's
  // "publicURL" on success, else empty.
  [[nodiscard]] int32_t Upload(std::string_view path, std::string_view data, std::string& publicURL,
                               std::string_view mimeType = {}) const;
  // Reads the object at path; data holds the answer's body whatever the status.
  [[nodiscard]] int32_t Download(std::string_view path, std::string& data) const;

 private:
  std::string m_host;
  IECPrivateKeyParameters m_privateKey;
  std::string m_urlPerfix;
  std::string m_challengeText;
  std::string m_token;
  std::string m_address;
  TCancellationRef m_cancellation;
};

}  // namespace kv
