#include "sharing/storage_provider.h"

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
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Makes folder (with a trailing "/") unless it exists.
void EnsureFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!std::filesystem::is_directory(folder, error))
    throw VLException("Impossible to create folder " + folder);
}

}  // namespace

TVLProvider::TVLProvider()
    : Sleep([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }) {}

TVLErrorKind TVLProvider::UploadWithRetry(std::string_view name, std::string_view data,
                                          int32_t maxTries, const TAbort& abort) {
  int32_t tries = 0;
  for (;;) {
    const TVLErrorKind result = Upload(name, data);
    if (abort && abort()) return result;
    ++tries;
    if (result == vekInvalidName || result == vekFailedAuthentication) return result;
    if (result == vekTemporarilyUnavailable) Sleep(RetryPause);
    if (result == vekNone || tries >= maxTries) return result;
  }
}

TVLGaiaProvider::TVLGaiaProvider(TGaiaHub* hub, bool ownsHub) : m_hub(hub), m_ownsHub(ownsHub) {}

TVLGaiaProvider::~TVLGaiaProvider() {
  if (m_ownsHub) delete m_hub;
}

std::unique_ptr<TVLGaiaProvider> TVLGaiaProvider::Create(std::string_view hubURL,
                                                         const IECPrivateKeyParameters& key) {
  auto hub = std::make_unique<TGaiaHub>();
  hub->SetPrivateKey(key);
  hub->SetHost(hubURL);
  auto provider = std::make_unique<TVLGaiaProvider>(hub.get(), true);
  static_cast<void>(hub.release());
  return provider;
}

TVLErrorKind TVLGaiaProvider::Upload(std::string_view name, std::string_view data) {
  std::string publicURL;
  return HubResultToErrorKind(m_hub->Upload(name, data, publicURL));
}

TVLErrorKind TVLGaiaProvider::Download(std::string_view name, std::string& data) {
  data.clear();
  return HubResultToErrorKind(m_hub->Download(name, data));
}

TVLErrorKind TVLGaiaProvider::Delete(std::string_view /*name*/) { return vekInvalidFile; }

void TVLGaiaProvider::GetFileURL(std::string& url, std::string_view name) {
  url = m_hub->GetURL(name, false);
}

TVLLocalProvider::TVLLocalProvider(std::string_view directory) { SetDirectory(directory); }

std::string TVLLocalProvider::StorageFolder() { return UserConfigurationFolder + "Storage/"; }

void TVLLocalProvider::SetDirectory(std::string_view directory) {
  const std::string storage = StorageFolder();
  EnsureFolder(storage);
  const std::string folder = directory.empty() ? storage : storage + std::string(directory) + "/";
  if (!directory.empty() && !IsPlainName(directory))
    throw VLException("Impossible to create folder " + folder);
  EnsureFolder(folder);
  m_directory = directory;
  m_folder = folder;
}

std::string TVLLocalProvider::FileOf(std::string_view name) const {
  return m_folder + std::string(name);
}

TVLErrorKind TVLLocalProvider::Upload(std::string_view name, std::string_view data) {
  Sleep(UploadDelay);
  if (!IsPlainName(name)) return vekInvalidName;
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
    if (!std::filesystem::exists(file, error)) return vekFileNotFound;
    std::filesystem::remove(file, error);  // whether it went is not looked at
    return vekNone;
  } catch (const std::exception&) {
    return vekUnknown;
  }
}

void TVLLocalProvider::GetFileURL(std::string& url, std::string_view name) { url = FileOf(name); }

}  // namespace kv
