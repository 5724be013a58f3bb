#pragma once
// The link shortener: turns a long share link into a short one by storing the long link,
// encrypted under a fresh pass, as the object "url" in the folder of a fresh short key on the
// default public Gaia hub (DefaultHubURL). The short link is the pass followed by the short
// key's address; a receiver derives the key of the stored text from the pass and the address.
//
// Made and held by the manager's Connect (shared with the uploads that use it); it knows
// nothing of the manager. Prepare runs once, before the shortener is handed out; after it
// nothing in the shortener changes, so Shorten may run on several upload threads at once.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sharing/cancellation.h"
#include "sharing/crypto.h"
#include "sharing/storage_provider.h"

namespace kv {

class TVLLinkShortener final {
 public:
  // The object name of the stored long link, and the pass's key derivation rounds.
  static constexpr std::string_view ObjectName = "url";
  static constexpr int32_t PassIterations = 60000;

  TVLLinkShortener() = default;
  TVLLinkShortener(const TVLLinkShortener&) = delete;
  TVLLinkShortener& operator=(const TVLLinkShortener&) = delete;

  // A provider on DefaultHubURL with a fresh key, connected to its hub. vekNone, or
  // vekUnavailableShortenerProvider (and no provider) when the hub's information cannot be read.
  // The provider's requests, these and Shorten's, run under cancellation.
  [[nodiscard]] int32_t Prepare(TCancellationRef cancellation = {});

  // Stores longLink, encrypted under pass with the short key's address as the salt, in the short
  // key's folder, and gives pass followed by that address; empty when the shortener has no
  // provider, the hub token cannot be made or the upload fails after MaxUploadTries attempts.
  // The shortener's own provider is not changed: each call works on its own copy of the hub.
  void Shorten(std::string& shortURL, std::string_view longLink,
               const IECPrivateKeyParameters& shortKey, std::string_view pass) const;

  // Empty until Prepare succeeds.
  const std::shared_ptr<TVLGaiaProvider>& Provider() const { return m_provider; }

 private:
  std::shared_ptr<TVLGaiaProvider> m_provider;
};

}  // namespace kv
