#pragma once
// Storage providers: named-object stores that the sharing services write parts, manifests,
// history records and short links into, and read back from.
// The part threads of one upload call UploadWithRetry and Upload of one provider at once, so
// nothing an upload touches changes meanwhile: set Sleep, the cancellation and the folder before
// the first upload.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sharing/cancellation.h"
#include "sharing/gaia.h"
#include "sharing/result_codes.h"

namespace kv {

class TVLProvider {
 public:
  // Waits a while; the retry's pause and the local store's delay go through it.
  using TSleep = std::function<void(std::chrono::milliseconds)>;
  using TAbort = std::function<bool()>;

  // The pause after a temporarily unavailable attempt.
  static constexpr std::chrono::milliseconds RetryPause{1000};

  TVLProvider();
  virtual ~TVLProvider() = default;
  TVLProvider(const TVLProvider&) = delete;
  TVLProvider& operator=(const TVLProvider&) = delete;

  [[nodiscard]] virtual TVLErrorKind Upload(std::string_view name, std::string_view data) = 0;
  [[nodiscard]] virtual TVLErrorKind Download(std::string_view name, std::string& data) = 0;
  [[nodiscard]] virtual TVLErrorKind Delete(std::string_view name) = 0;
  virtual void GetFileURL(std::string& url, std::string_view name) = 0;

  // Uploads until an attempt succeeds, is refused for its name or its authorisation, or maxTries
  // attempts are made; each temporarily unavailable attempt is followed by RetryPause. When
  // abort is given and returns true after an attempt, or the provider's cancellation has been
  // cancelled, that attempt's result is returned; both are also looked at throughout the pause
  // (at least every TCancellation::PollInterval), which they end with the same result.
  // Requires: maxTries >= 1.
  [[nodiscard]] TVLErrorKind UploadWithRetry(std::string_view name, std::string_view data,
                                             int32_t maxTries, const TAbort& abort = {});

  // The cancellation the provider's uploads run under; none: they are never cancelled.
  [[nodiscard]] virtual TCancellationRef Cancellation() const { return m_cancellation; }
  virtual void SetCancellation(TCancellationRef cancellation) { m_cancellation = std::move(cancellation); }

  // Empty: the real pauses (the retry's pause ending early as said above). A test puts a
  // recorder in, which then takes each pause whole.
  TSleep Sleep;

 protected:
  // The local store's delay: Sleep, or a plain sleep without it.
  void Delay(std::chrono::milliseconds pause) const;

 private:
  // The retry's pause; true when stopped says to end it, and the upload with it.
  [[nodiscard]] bool Pause(const TAbort& stopped, const TCancellation* cancellation) const;

  TCancellationRef m_cancellation;
};

// Stores through one hub, in the folder of the hub's key.
class TVLGaiaProvider final : public TVLProvider {
 public:
  // Requires: hub is not null. With ownsHub the provider frees the hub.
  TVLGaiaProvider(TGaiaHub* hub, bool ownsHub);
  ~TVLGaiaProvider() override;
  // A provider owning a new hub client for key on hubURL, not yet connected. Requires: key is
  // not empty.
  [[nodiscard]] static std::unique_ptr<TVLGaiaProvider> Create(std::string_view hubURL,
                                                               const IECPrivateKeyParameters& key);

  TGaiaHub& Hub() const { return *m_hub; }
  bool OwnsHub() const { return m_ownsHub; }
  // The hub's: its requests and the retries run under the same one.
  [[nodiscard]] TCancellationRef Cancellation() const override { return m_hub->Cancellation(); }
  void SetCancellation(TCancellationRef cancellation) override { m_hub->SetCancellation(std::move(cancellation)); }

  [[nodiscard]] TVLErrorKind Upload(std::string_view name, std::string_view data) override;
  [[nodiscard]] TVLErrorKind Download(std::string_view name, std::string& data) override;
  // Always vekInvalidFile: a hub is never asked to delete.
  [[nodiscard]] TVLErrorKind Delete(std::string_view name) override;
  // The object's read address.
  void GetFileURL(std::string& url, std::string_view name) override;

 private:
  TGaiaHub* m_hub;
  bool m_ownsHub;
};

// Stores each object as a file of the folder "Storage/" in the per-user configuration folder
// (UserConfigurationFolder), or of its subfolder Directory. Names holding "/" or "..", and the
// empty name, are refused.
class TVLLocalProvider final : public TVLProvider {
 public:
  // How long every upload waits first, as a remote store would take.
  static constexpr std::chrono::milliseconds UploadDelay{200};

  // Makes the storage folder and the object folder. Throws VLException "Impossible to create
  // folder %" when one cannot be made, and for a directory name that is not one plain name.
  explicit TVLLocalProvider(std::string_view directory);

  const std::string& Directory() const { return m_directory; }
  // As the constructor; before any upload.
  void SetDirectory(std::string_view directory);
  // The storage folder, with a trailing "/".
  [[nodiscard]] static std::string StorageFolder();

  [[nodiscard]] TVLErrorKind Upload(std::string_view name, std::string_view data) override;
  [[nodiscard]] TVLErrorKind Download(std::string_view name, std::string& data) override;
  [[nodiscard]] TVLErrorKind Delete(std::string_view name) override;
  // The object's file.
  void GetFileURL(std::string& url, std::string_view name) override;

 private:
  std::string FileOf(std::string_view name) const;

  std::string m_directory;
  std::string m_folder;  // storage folder, Directory and "/" when not empty
};

}  // namespace kv
