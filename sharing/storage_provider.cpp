/*
 * Implements the shared retry loop of every provider and two providers. A Gaia provider passes
 * each call to a hub client, which it may own. A local provider keeps each object as a file in a
 * folder under the per-user configuration folder. UploadWithRetry calls the subclass's Upload
 * until it succeeds, fails for good or runs out of tries, waiting through Pause after a temporary
 * failure. It stops early on the caller's abort test or on the provider's cancellation. When the
 * Sleep hook is set, it does all the waiting.
 */
#include "sharing/storage_provider.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "sharing/http_client.h"
#include "sharing/sharing_settings.h"

namespace kv {
namespace {

// One plain file name: not empty, no folder part, no way up.
bool IsPlainName(std::string_view name) {
  // Rejects ".." anywhere in the name, so "a..b" fails as well as "../x".
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Makes folder (with a trailing "/") unless it exists.
void EnsureFolder(const std::string& folder) {
  std::error_code error;
  // The error_code overloads never throw: only the directory test below decides, so a plain file
  // at that path fails.
  std::filesystem::create_directories(folder, error);
  if (!std::filesystem::is_directory(folder, error))
    throw VLException("Impossible to create folder " + folder);
}

}  // namespace

TVLProvider::TVLProvider() = default;

TVLErrorKind TVLProvider::UploadWithRetry(std::string_view name, std::string_view data,
                                          int32_t maxTries, const TAbort& abort) {
  // Taken once, so the whole loop answers to one cancellation.
  const TCancellationRef cancellation = Cancellation();
  const TAbort stopped = [&] { return (abort && abort()) || (cancellation && cancellation->Cancelled()); };
  int32_t tries = 0;
  for (;;) {
    const TVLErrorKind result = Upload(name, data);
    // Tested before the try is counted: a stopped upload returns its own result, even vekNone.
    if (stopped()) return result;
    ++tries;
    // Bad names and refused credentials are not retried.
    if (result == vekInvalidName || result == vekFailedAuthentication) return result;
    // Pause gives true when it was stopped during the wait; the last result is returned then.
    if (result == vekTemporarilyUnavailable && Pause(stopped, cancellation.get())) return result;
    // Any other failure retries at once, without a pause. With maxTries 3, Upload runs at most
    // three times; with maxTries 0 or less, it runs once.
    if (result == vekNone || tries >= maxTries) return result;
  }
}

bool TVLProvider::Pause(const TAbort& stopped, const TCancellation* cancellation) const {
  // The hook's wait is not cut short by the cancellation; it is tested only after the wait.
  if (Sleep) {
    Sleep(RetryPause);
    return stopped();
  }
  // Waits in slices so the abort test is asked between them. A 1100 ms pause with 250 ms slices
  // waits 250 ms four times, then 100 ms.
  for (auto left = RetryPause; left.count() > 0; left -= TCancellation::PollInterval) {
    if (stopped()) return true;
    const auto slice = std::min(left, std::chrono::milliseconds(TCancellation::PollInterval));
    // The cancellation ends the wait at once; the abort test is only looked at between slices.
    if (cancellation)
      (void)cancellation->Wait(slice);
    else
      std::this_thread::sleep_for(slice);
  }
  return stopped();
}

void TVLProvider::Delay(std::chrono::milliseconds pause) const {
  if (Sleep)
    Sleep(pause);
  else
    std::this_thread::sleep_for(pause);
}

// With ownsHub set, the destructor deletes hub.
TVLGaiaProvider::TVLGaiaProvider(TGaiaHub* hub, bool ownsHub) : m_hub(hub), m_ownsHub(ownsHub) {}

TVLGaiaProvider::~TVLGaiaProvider() {
  if (m_ownsHub) delete m_hub;
}

std::unique_ptr<TVLGaiaProvider> TVLGaiaProvider::Create(std::string_view hubURL,
                                                         const IECPrivateKeyParameters& key) {
  auto hub = std::make_unique<TGaiaHub>();
  hub->SetPrivateKey(key);
  hub->SetHost(hubURL);
  // The hub stays in its unique_ptr until the provider owns it, so a throw here still frees it.
  auto provider = std::make_unique<TVLGaiaProvider>(hub.get(), true);
  static_cast<void>(hub.release());
  return provider;
}

TVLErrorKind TVLGaiaProvider::Upload(std::string_view name, std::string_view data) {
  std::string publicURL;
  // The public URL the hub gives back is dropped.
  return HubResultToErrorKind(m_hub->Upload(name, data, publicURL));
}

TVLErrorKind TVLGaiaProvider::Download(std::string_view name, std::string& data) {
  data.clear();
  return HubResultToErrorKind(m_hub->Download(name, data));
}

// Nothing is removed from a hub; every call reports vekInvalidFile.
TVLErrorKind TVLGaiaProvider::Delete(std::string_view /*name*/) { return vekInvalidFile; }

void TVLGaiaProvider::GetFileURL(std::string& url, std::string_view name) {
  url = m_hub->GetURL(name, false);
}

TVLLocalProvider::TVLLocalProvider(std::string_view directory) { SetDirectory(directory); }

// Relative "Storage/" while UserConfigurationFolder is still empty.
std::string TVLLocalProvider::StorageFolder() { return UserConfigurationFolder + "Storage/"; }

void TVLLocalProvider::SetDirectory(std::string_view directory) {
  const std::string storage = StorageFolder();
  // Made before the name check, so a rejected directory still leaves this folder behind.
  EnsureFolder(storage);
  const std::string folder = directory.empty() ? storage : storage + std::string(directory) + "/";
  if (!directory.empty() && !IsPlainName(directory))
    throw VLException("Impossible to create folder " + folder);
  EnsureFolder(folder);
  // Set only once both folders exist; a throw leaves the old folder in use.
  m_directory = directory;
  m_folder = folder;
}

std::string TVLLocalProvider::FileOf(std::string_view name) const {
  return m_folder + std::string(name);
}

TVLErrorKind TVLLocalProvider::Upload(std::string_view name, std::string_view data) {
  // The delay comes before the name check, so rejected names wait too.
  Delay(UploadDelay);
  if (!IsPlainName(name)) return vekInvalidName;
  // A save that returns false is reported as vekInvalidName, one that throws as vekUnknown.
  try {
    // Replaced whole or not at all: a failed write leaves the old object as it was.
    return SaveFileAtomically(FileOf(name), data) ? vekNone : vekInvalidName;
  } catch (const std::exception&) {
    return vekUnknown;
  }
}

TVLErrorKind TVLLocalProvider::Download(std::string_view name, std::string& data) {
  data.clear();
  if (!IsPlainName(name)) return vekInvalidName;
  try {
    // No object is larger than a hub would hand over.
    const TFileError error = ReadWholeFile(FileOf(name), TNetwork::MaxBodySize, data);
    if (!error.Failed()) return vekNone;
    data.clear();
    // An absent file or path reads as not found, and so does a folder or other non-regular entry
    // of that name.
    const bool missing = error.Step == fsOpen && (error.Number == ENOENT || error.Number == ENOTDIR);
    if (missing || error.Step == fsNotRegular) return vekFileNotFound;
    return error.Step == fsTooLarge ? vekExceedSizeLimit : vekUnknown;
  } catch (const std::exception&) {
    data.clear();
    return vekUnknown;
  }
}

TVLErrorKind TVLLocalProvider::Delete(std::string_view name) {
  if (!IsPlainName(name)) return vekInvalidName;
  try {
    const std::string file = FileOf(name);
    std::error_code error;
    // An error while testing counts as absent and gives vekFileNotFound.
    if (!std::filesystem::exists(file, error)) return vekFileNotFound;
    std::filesystem::remove(file, error);  // whether it went is not looked at
    return vekNone;
  } catch (const std::exception&) {
    return vekUnknown;
  }
}

// The local file path, built without checking the name.
void TVLLocalProvider::GetFileURL(std::string& url, std::string_view name) { url = FileOf(name); }

}  // namespace kv
