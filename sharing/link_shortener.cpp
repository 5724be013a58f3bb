/*
 * Prepare builds and connects the shortener's one provider. Each Shorten then connects a copy of
 * that provider's hub under the short key, encrypts the long link with the hub's address as salt
 * and uploads it under ObjectName.
 */
#include "sharing/link_shortener.h"

#include "sharing/gaia.h"
#include "sharing/result_codes.h"
#include "sharing/sharing_settings.h"

namespace kv {

int32_t TVLLinkShortener::Prepare(TCancellationRef cancellation) {
  IECPrivateKeyParameters key;
  TCrypto::GeneratePrivateKey(key);
  std::shared_ptr<TVLGaiaProvider> provider = TVLGaiaProvider::Create(DefaultHubURL, key);
  // Set before Connect, so the hub-information request already runs under the cancellation.
  provider->SetCancellation(std::move(cancellation));
  if (!provider->Hub().Connect()) {
    m_provider.reset();
    return vekUnavailableShortenerProvider;
  }
  m_provider = std::move(provider);
  return vekNone;
}

void TVLLinkShortener::Shorten(std::string& shortURL, std::string_view longLink,
                               const IECPrivateKeyParameters& shortKey,
                               std::string_view pass) const {
  shortURL.clear();
  if (!m_provider || !shortKey) return;
  // A hub of its own for the short key: uploads running at once never share a key or token.
  TGaiaHub hub = m_provider->Hub();
  hub.SetPrivateKey(shortKey);
  if (!hub.Connect()) return;
  const std::string cipher =
      TCrypto::EncryptWithPassword(pass, hub.Address(), PassIterations, longLink, true);
  // Copying Sleep keeps the retry pauses of the prepared provider.
  TVLGaiaProvider provider(&hub, false);
  provider.Sleep = m_provider->Sleep;
  // A failed upload leaves shortURL empty.
  if (provider.UploadWithRetry(ObjectName, cipher, MaxUploadTries) == vekNone)
    shortURL = std::string(pass) + hub.Address();
}

}  // namespace kv
