/*
 * Implements the sharing manager: the account record, the sign-in flow, the connection to the
 * account's storage and the start of uploads. The account record is a JSON text (version, private
 * key, device identifier, hub URL) kept in a protected file in the per-user configuration folder;
 * it is loaded, checked, saved and deleted here. Prepare, Connect and Authenticate share one
 * try-lock, so a call that finds another one running returns at once rather than waiting. Prepare
 * either connects with the stored record or starts a sign-in with a fresh device identifier and
 * transit key, which Authenticate later uses and clears. Uploads reach the manager only through
 * TShareHost, which the destructor detaches, and they run under the current session, which SignOut
 * cancels and replaces.
 */
#include "sharing/sharing_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <system_error>

#include "platform/json_text.h"
#include "platform/secret.h"
#include "platform/user_protection.h"
#include "sharing/codecs.h"
#include "sharing/gaia.h"
#include "sharing/json_members.h"
#include "sharing/link_shortener.h"
#include "sharing/share_upload.h"
#include "sharing/sharing_settings.h"

namespace kv {
namespace {

// Joined to UserConfigurationFolder to name the protected account file.
constexpr std::string_view InfoStorageFileName = ".storage";
// Records older than this version fail IsValid and send Prepare back to a new sign-in.
constexpr int32_t OldestInfoStorageVersion = 4;
// Four random bytes give the 8 hexadecimal digits that IsValid requires of DeviceID.
constexpr int32_t DeviceIDBytes = 4;
// Eight random bytes give a 16-digit folder name for each upload on local storage.
constexpr int32_t LocalFolderBytes = 8;
constexpr TVLManagerOptions AllOptions =
    ManagerOptionBit(vmoLocalStorage) | ManagerOptionBit(vmoTestHub) |
    ManagerOptionBit(vmoNoEncryption) | ManagerOptionBit(vmoNoFileCompression);

// Reading and writing the record use the same protection, tied to the current user and the
// application, so a record written for one user is not read for another.
TUserProtection AccountProtection() {
  return TUserProtection::ForCurrentUser(GetVendorName(), GetApplicationName());
}

}  // namespace

// False when the file cannot be looked at.
bool TVLManager::StampOf(const std::string& path, TFileStamp& stamp) {
  // The stamp is compared before and after a read, so that a replaced or rewritten file is not
  // given an old cached answer; for example, a file modified at 1 s plus 500,000,000 ns gives
  // ModifiedNs 1,500,000,000.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  stamp.Device = st.st_dev;
  stamp.Inode = st.st_ino;
  stamp.Size = st.st_size;
  stamp.ModifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  stamp.ChangedNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

// The key text is wiped before the string's memory is freed.
TVLManagerInfoStorage::~TVLManagerInfoStorage() {
  CleanseMemory(PrivateKey.data(), PrivateKey.size());
}

TSecretString TVLManagerInfoStorage::ToJSON() const {
  TSecretString text = "{";
  AppendJSONMember(text, "Version", Version);
  AppendJSONMember(text, "PrivateKey", PrivateKey);
  AppendJSONMember(text, "DeviceID", DeviceID);
  AppendJSONMember(text, "HubUrl", HubUrl);
  text += '}';
  return text;
}

// Rejects anything but an object made of the four known members; a member that is missing leaves
// its field unchanged.
bool TVLManagerInfoStorage::ReadJSON(std::string_view text) {
  static constexpr std::string_view Names[] = {"Version", "PrivateKey", "DeviceID", "HubUrl"};
  if (!StartsWithJSONObject(text)) return false;
  std::vector<TJSONMember> members;
  bool other = false;
  if (!ReadJSONMembers(text, Names, members, &other) || other) return false;
  // Wipes every member's text on each return, including the early ones.
  struct TWipedMembers {
    std::vector<TJSONMember>& members;
    ~TWipedMembers() {
      for (TJSONMember& member : members) CleanseMemory(member.Text.data(), member.Text.size());
    }
  } wiped{members};

  // Members come back in the order of Names, so index 0 is Version and indices 1 to 3 are the
  // strings.
  const TJSONMember& version = members[0];
  if (version.Kind == jmkNumber) {
    const char* end = version.Text.data() + version.Text.size();
    const auto [stop, error] = std::from_chars(version.Text.data(), end, Version);
    // The whole number text must be read: "4.5" stops at the dot and is rejected.
    if (error != std::errc() || stop != end) return false;
  } else if (version.Kind != jmkMissing) {
    return false;
  }
  // Swapping moves the member text into the field, and the field's old text into the member, where
  // the guard then wipes it.
  std::string* const strings[] = {&PrivateKey, &DeviceID, &HubUrl};
  for (size_t i = 0; i < 3; ++i) {
    TJSONMember& member = members[i + 1];
    if (member.Kind == jmkString)
      strings[i]->swap(member.Text);
    else if (member.Kind != jmkMissing)
      return false;
  }
  return true;
}

bool TVLManagerInfoStorage::IsValid() const {
  // Accepts versions 4 through ShareFormatVersion; a newer record is rejected as well as an older
  // one.
  if (Version < OldestInfoStorageVersion || Version > ShareFormatVersion) return false;
  std::string id;
  if (DeviceID.size() != 2 * DeviceIDBytes || !HexDecode(DeviceID, id)) return false;
  if (!HubUrl.empty() && !IsWebURL(HubUrl)) return false;
  if (PrivateKey.empty()) return false;
  // A key that does not parse counts as an invalid record, not as an error.
  try {
    static_cast<void>(TCrypto::PrivateKeyFromHex(PrivateKey));
  } catch (const TVLCryptoError&) {
    return false;
  }
  return true;
}

// What a share request uses of its manager. The request's threads reach the manager only under
// the shared lock, and only for as long as a call takes (never while waiting for the main thread
// or the network); the manager's destructor cuts them off under the exclusive lock. What they
// take from it (providers, the link shortener) they hold by shared ownership.
class TVLManager::TShareHost final : public TVLShareHost {
 public:
  explicit TShareHost(TVLManager& manager) : m_manager(&manager) {}

  // The exclusive lock waits for calls already inside the manager to return; later calls see null
  // and answer as if nothing were connected.
  void Detach() {
    const std::unique_lock lock(m_mutex);
    m_manager = nullptr;
  }

  std::unique_ptr<TVLProvider> CreateUploadProvider() override {
    const std::shared_lock lock(m_mutex);
    return m_manager ? m_manager->CreateProvider(true) : nullptr;
  }
  std::shared_ptr<TVLProvider> AccountProvider() override {
    const std::shared_lock lock(m_mutex);
    return m_manager ? m_manager->Provider() : nullptr;
  }
  std::string DeviceID() override {
    const std::shared_lock lock(m_mutex);
    return m_manager ? m_manager->DeviceID() : std::string();
  }
  bool NoFileCompression() override {
    const std::shared_lock lock(m_mutex);
    return m_manager && HasManagerOption(m_manager->Options(), vmoNoFileCompression);
  }
  bool EncryptBuffer(std::string_view hexKey, const void* data, int64_t length,
                     std::string& encrypted) override {
    const std::shared_lock lock(m_mutex);
    if (!m_manager) return false;
    return m_manager->EncryptBuffer(hexKey, data, length, encrypted);
  }
  bool EncryptForAccount(std::string_view text, std::string& encrypted) override {
    const std::shared_lock lock(m_mutex);
    return m_manager && m_manager->EncryptForAccount(text, encrypted);
  }
  // The shortener is taken under the lock and used outside it, so the network call never blocks
  // Detach.
  std::string Shorten(std::string_view longLink, const IECPrivateKeyParameters& shortKey,
                      std::string_view pass) override {
    std::shared_ptr<TVLLinkShortener> shortener;
    {
      const std::shared_lock lock(m_mutex);
      if (m_manager) shortener = m_manager->LinkShortener();
    }
    std::string shortURL;
    if (shortener) shortener->Shorten(shortURL, longLink, shortKey, pass);
    return shortURL;
  }
  // The main-thread call is copied out under the lock and the wait for the main thread happens
  // outside it, for the same reason.
  bool RunOnMain(const std::function<void()>& call) override {
    TMainThreadCall mainThread;
    {
      const std::shared_lock lock(m_mutex);
      if (m_manager) mainThread = m_manager->MainThreadCall;
    }
    return mainThread && mainThread(call);
  }
  // On the main thread, where the manager is also destroyed.
  void RequestChanged(TVLShareRequest& request) override {
    TVLManager* manager = nullptr;
    {
      const std::shared_lock lock(m_mutex);
      manager = m_manager;
    }
    if (manager) manager->RequestChanged(request);
  }

 private:
  std::shared_mutex m_mutex;
  TVLManager* m_manager;  // guarded by m_mutex
};

// The host is made before the body runs, so every request given ShareHost later points back at
// this manager.
TVLManager::TVLManager(TVLManagerOptions options) : m_shareHost(std::make_shared<TShareHost>(*this)) {
  SetOptions(options);
  SetStatus(vlmsNone);
  // Only the running instance makes a manager: what an ended one left is no upload's now.
  TVLShareRequest::RemoveLeftoverCopies();
}

// Detaching comes first: after it, no upload thread can reach the manager being torn down.
TVLManager::~TVLManager() {
  m_shareHost->Detach();
  SetStatus(vlmsNone);
}

std::shared_ptr<TVLShareHost> TVLManager::ShareHost() const { return m_shareHost; }

// Returns -1 unless the manager is ready and a request is given; 0 means the upload was handed
// over, even if no thread could be started.
int32_t TVLManager::Share(const std::shared_ptr<TVLShareRequest>& request) {
  if (Status() != vlmsReady || !request) return -1;
  StartUpload(request);
  return 0;
}

// The current request is replaced before its thread starts, so RequestChanged already accepts the
// first change it sends.
void TVLManager::StartUpload(const std::shared_ptr<TVLShareRequest>& request) {
  m_currentRequest = request;
  if (OnUploadChange && request) OnUploadChange(*this, request.get());
  if (!request) return;
  // The session is captured now: a later SignOut cancels this upload, while uploads started after
  // it get the new session.
  request->SetCancellation(m_session.load());
  try {
    StartShareThread(request);
  } catch (const std::system_error&) {
    // No thread to run it: the request stays pending and the status as it was.
  }
}

// Changes of requests other than the current one are ignored, except for the deleting states,
// which still reach OnUploadChange but change no status.
void TVLManager::RequestChanged(TVLShareRequest& request) {
  const TVLShareState state = request.Share().State();
  if (&request != m_currentRequest.get() && state != vssDeleting && state != vssDeletingFailed &&
      state != vssDeletingFinished)
    return;
  switch (state) {
    case vssInitializing:
      SetStatus(vlmsStartingUpload);
      break;
    case vssRunning:
      SetStatus(vlmsUploading);
      break;
    // A stopped share with an error first reports vlmsUploadError, then vlmsReady, so listeners
    // see both changes.
    case vssStoped:
      if (request.Share().Error() != vekNone) SetStatus(vlmsUploadError);
      SetStatus(vlmsReady);
      break;
    case vssFinished:
      SetStatus(vlmsReady);
      break;
    default:
      break;
  }
  if (OnUploadChange) OnUploadChange(*this, &request);
}

void TVLManager::SetOptions(TVLManagerOptions value) {
  if (value == m_options.load()) return;
  m_options.store(value);
  m_options.fetch_and(~AllOptions);
}

// Notifies only when the stored status really changes.
void TVLManager::SetStatus(TVLManagerStatus status) {
  if (m_status.exchange(status) == status) return;
  if (OnStatusChange) OnStatusChange(*this);
}

// The identifier is swapped as a whole under an atomic pointer, so upload threads read it while
// Prepare replaces it; empty before one is set.
std::string TVLManager::DeviceID() const {
  const std::shared_ptr<const std::string> id = m_deviceID.load();
  return id ? *id : std::string();
}

void TVLManager::SetDeviceID(std::string id) {
  m_deviceID.store(std::make_shared<const std::string>(std::move(id)));
}

std::string TVLManager::InfoStorageName() const {
  return UserConfigurationFolder + std::string(InfoStorageFileName);
}

// Answers from the cache while the file's stamp is unchanged; any change to the file makes it read
// the record again.
bool TVLManager::IsStorageValid() const {
  // Without the folder the name would lie in whatever folder the program runs in.
  if (UserConfigurationFolder.empty()) return false;
  const std::string path = InfoStorageName();
  TFileStamp before;
  if (!StampOf(path, before)) return false;
  {
    const std::lock_guard lock(m_cacheMutex);
    if (m_cache.Known && m_cache.Path == path && m_cache.Stamp == before) return m_cache.Valid;
  }
  TVLManagerInfoStorage record;
  const bool valid = ReadInfoStorage(record);
  TFileStamp after;
  // Cache only an answer that belongs to the stamp: the file may be replaced while it is read.
  if (StampOf(path, after) && after == before) {
    const std::lock_guard lock(m_cacheMutex);
    m_cache = {true, path, before, valid};
  }
  return valid;
}

// A busy manager yields vekUnavailableProvider, not a wait.
int32_t TVLManager::Prepare() {
  int32_t result = vekNone;
  return TryPrepare(result) ? result : vekUnavailableProvider;
}

bool TVLManager::TryPrepare(int32_t& result) {
  std::unique_lock lock(m_busy, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  result = PrepareLocked();
  return true;
}

int32_t TVLManager::PrepareLocked() {
  // Taken first: a sign-out from here on ends what this preparation sends.
  const TCancellationRef session = m_session.load();
  int32_t result = vekNone;
  // A record that cannot be read or is invalid is deleted and replaced by a new sign-in.
  if (LoadInfoStorage(false)) {
    result = ConnectLocked(session);
  } else {
    static_cast<void>(DeleteInfoStorage());
    result = vekNeedAuthentication;
    SetStatus(vlmsNeedAuthentication);
    // A fresh device identifier and transit key are made per sign-in; Authenticate needs this
    // transit key to read the answer.
    SetDeviceID(TCrypto::RandomHex(DeviceIDBytes, true));
    IECPrivateKeyParameters transitKey;
    TCrypto::GeneratePrivateKey(transitKey);
    m_transitKey.store(transitKey);
    const std::string request =
        m_auth.MakeAuthRequest(AppRedirectURL, AppManifestURL, AppURL, transitKey, "vlv",
                               std::to_string(ShareFormatVersion));
    if (OnSignInRequest) OnSignInRequest(*this, request);
  }
  // Prepared only when the connection and the link shortener both came up.
  m_prepared.store(result == vekNone);
  return result;
}

int32_t TVLManager::Connect() {
  std::unique_lock lock(m_busy, std::try_to_lock);
  if (!lock.owns_lock()) return vekUnavailableProvider;
  return ConnectLocked(m_session.load());
}

int32_t TVLManager::ConnectLocked(const TCancellationRef& session) {
  // The account snapshot is taken from the sign-in state, so CreateProvider and EncryptForAccount
  // see the current key and hub.
  m_account.store(std::make_shared<const TAccount>(
      TAccount{m_auth.PrivateKey(), m_auth.PublicKey(), m_auth.HubURL()}));
  std::shared_ptr<TVLProvider> provider = CreateProvider(false);
  provider->SetCancellation(session);
  bool connected = true;
  if (auto* gaia = dynamic_cast<TVLGaiaProvider*>(provider.get())) {
    // The hub is connected before the provider is handed out: uploads never see it change.
    try {
      connected = gaia->Hub().Connect();
    } catch (const TVLCryptoError&) {
      connected = false;  // no account key to sign the hub token with
    }
  }
  // The provider is stored even when the hub did not connect; the result still reports the
  // failure.
  m_provider.store(std::move(provider));
  if (!connected) return vekUnavailableProvider;

  auto shortener = std::make_shared<TVLLinkShortener>();
  const int32_t result = shortener->Prepare(session);
  m_linkShortener.store(std::move(shortener));
  // Ready only after the shortener is prepared; its error is returned unchanged.
  if (result == vekNone) SetStatus(vlmsReady);
  return result;
}

int32_t TVLManager::Authenticate(std::string_view response) {
  std::unique_lock lock(m_busy, std::try_to_lock);
  // While Prepare runs, no request of it is out yet: the answer belongs to no pending sign-in.
  if (!lock.owns_lock()) return AuthResultToErrorKind(barNoTransitKey);
  int32_t result = AuthResultToErrorKind(m_auth.HandleAuthResponse(response, m_transitKey.load()));
  if (result != vekNone) return result;
  // When saving fails the transit key is kept, so the same answer can be handed in again.
  if (!SaveInfoStorage()) return vekCanNotMakeStorageFile;
  // One answer per request: the same answer again, or a stray one, finds no transit key.
  m_transitKey.store(nullptr);
  return result;
}

bool TVLManager::SignOut() {
  // The account file goes first: a preparation that starts while the session winds down finds
  // no account to connect.
  const bool deleted = DeleteInfoStorage();
  const TCancellationRef ended = m_session.exchange(std::make_shared<TCancellation>());
  ended->Cancel();
  // Requests in flight end within a moment of the wake-up; none is started after it.
  (void)ended->WaitUntilIdle(SignOutDrain);
  return deleted;
}

// The decrypted text is wiped when this returns, whether or not it parsed.
bool TVLManager::ReadInfoStorage(TVLManagerInfoStorage& record) const {
  if (UserConfigurationFolder.empty()) return false;
  std::string plain;
  const TWipeOnExit wipe(plain);
  return AccountProtection().UnprotectFile(InfoStorageName(), CurrentLoginName(), plain) &&
         record.ReadJSON(plain) && record.IsValid();
}

bool TVLManager::LoadInfoStorage(bool onlyCheck) {
  TVLManagerInfoStorage record;
  if (!ReadInfoStorage(record)) return false;
  // Only a check: the sign-in state and device identifier stay as they are.
  if (onlyCheck) return true;
  try {
    m_auth.SetPrivateKey(TCrypto::PrivateKeyFromHex(record.PrivateKey));
    // A record without a hub uses the default hub.
    m_auth.SetHubURL(record.HubUrl.empty() ? DefaultHubURL : record.HubUrl);
    SetDeviceID(record.DeviceID);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool TVLManager::SaveInfoStorage() {
  // Needs a configuration folder and a signed-in key; the record is always written with the
  // current format version.
  if (UserConfigurationFolder.empty() || !m_auth.PrivateKey()) return false;
  TVLManagerInfoStorage record;
  record.Version = ShareFormatVersion;
  record.PrivateKey = TCrypto::PrivateKeyToHex(m_auth.PrivateKey());
  record.DeviceID = DeviceID();
  record.HubUrl = m_auth.HubURL();
  const TSecretString plain = record.ToJSON();
  return AccountProtection().ProtectToFile(InfoStorageName(), std::string_view(plain.data(), plain.size()),
                                           CurrentLoginName());
}

bool TVLManager::DeleteInfoStorage() {
  if (UserConfigurationFolder.empty()) return false;
  // False also when there was no file to remove.
  return ::unlink(InfoStorageName().c_str()) == 0;
}

std::unique_ptr<TVLProvider> TVLManager::CreateProvider(bool newKey) const {
  const TVLManagerOptions options = Options();
  // Local storage names the account folder "User" and each upload folder with 16 random
  // hexadecimal digits.
  if (HasManagerOption(options, vmoLocalStorage)) {
    return std::make_unique<TVLLocalProvider>(
        newKey ? TCrypto::RandomHex(LocalFolderBytes, true) : std::string("User"));
  }
  const std::shared_ptr<const TAccount> account = m_account.load();
  IECPrivateKeyParameters key = account ? account->PrivateKey : nullptr;
  // A new key makes a separate folder on the hub for one upload; otherwise the account's own key
  // is used, or none before a connect.
  if (newKey) TCrypto::GeneratePrivateKey(key);
  // The test hub wins over the account's hub, which wins over the default.
  const std::string& hubURL = HasManagerOption(options, vmoTestHub) ? TestHubURL
                              : account                              ? account->HubURL
                                                                     : DefaultHubURL;
  return CreateGaiaProvider(hubURL, key);
}

std::unique_ptr<TVLGaiaProvider> TVLManager::CreateGaiaProvider(
    std::string_view hubURL, const IECPrivateKeyParameters& key) {
  return TVLGaiaProvider::Create(hubURL, key);
}

// The output is cleared first; with vmoNoEncryption the bytes are copied unchanged.
bool TVLManager::EncryptBuffer(std::string_view hexKey, const void* data, int64_t length,
                               std::string& encrypted) const {
  encrypted.clear();
  if (HasManagerOption(Options(), vmoNoEncryption)) {
    encrypted.assign(static_cast<const char*>(data), static_cast<size_t>(length));
    return true;
  }
  return TCrypto::EncryptAES(hexKey, data, length, encrypted);
}

bool TVLManager::EncryptString(std::string_view hexKey, std::string_view text,
                               std::string& encrypted) const {
  return EncryptBuffer(hexKey, text.data(), static_cast<int64_t>(text.size()), encrypted);
}

// Fails before a connect, when there is no account or no public key, unless encryption is switched
// off.
bool TVLManager::EncryptForAccount(std::string_view text, std::string& encrypted) const {
  encrypted.clear();
  if (HasManagerOption(Options(), vmoNoEncryption)) {
    encrypted.assign(text);
    return true;
  }
  const std::shared_ptr<const TAccount> account = m_account.load();
  if (!account || !account->PublicKey) return false;
  return TCrypto::EncryptECIES(account->PublicKey, text, encrypted);
}

}  // namespace kv
