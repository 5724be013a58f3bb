#pragma once
// The sharing manager: the one object through which the shell uses the sharing services. It
// keeps the account (application key, Gaia hub URL, device identifier) in the sealed account
// file ".storage" of the per-user configuration folder, runs the sign-in handshake through Auth,
// connects the account's storage provider and the link shortener, and reports its status.
//
// Owned by the main window. Threads:
// - Prepare, Connect and Authenticate run on one worker at a time or on the main thread; only
//   one of them runs at once (a try-lock: a call made while another runs returns at once, and
//   nothing ever waits for it). OnStatusChange and OnSignInRequest fire on the calling thread.
// - Everything the account's session sends (the hub requests of Prepare and Connect, the uploads
//   started by Share) runs under the session's cancellation; SignOut cancels it, so whatever of
//   the old account is in flight ends at once, and the next session starts with a new one.
// - Provider, LinkShortener, DeviceID, Options, Status and the Encrypt operations may be read
//   from upload threads at any time: what Connect replaces is held by shared ownership and
//   swapped atomically, so an upload keeps what it took until it lets go.
// - IsStorageValid and IsSignInPending may be called from any thread; the main thread asks
//   IsStorageValid at every status-bar repaint, and the answer is cached by the account file's
//   inode, size and modification time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/main_thread_call.h"
#include "platform/secret.h"
#include "sharing/blockstack.h"
#include "sharing/cancellation.h"
#include "sharing/crypto.h"
#include "sharing/storage_provider.h"

namespace kv {

class TVLLinkShortener;
class TVLShareHost;
class TVLShareRequest;

// The manager's status; the ordinals are fixed.
enum TVLManagerStatus : int32_t {
  vlmsNone = 0,                // initial; also set by the destructor
  vlmsConnectionProblem = 1,   // not set by the system
  vlmsNeedAuthentication = 2,  // Prepare issued a sign-in request
  vlmsReady = 3,               // the account's hub and the link shortener are connected
  vlmsStartingUpload = 4,      // the current request is initializing
  vlmsUploading = 5,           // the current request is uploading its parts
  vlmsUploadError = 6,         // the current request stopped with an error; vlmsReady follows
};

// Manager options, held as a bit mask: bit n stands for the option with ordinal n. SetOptions
// removes all of them, so Options always reads as empty; the operations still test them.
enum TVLManagerOption : uint8_t {
  vmoLocalStorage = 0,       // providers are local folders instead of Gaia hubs
  vmoTestHub = 1,            // Gaia providers use TestHubURL instead of the account's hub
  vmoNoEncryption = 2,       // the Encrypt operations hand the data on unchanged
  vmoNoFileCompression = 3,  // a share's manifest is uploaded without raw deflate
};
using TVLManagerOptions = uint32_t;
constexpr TVLManagerOptions ManagerOptionBit(TVLManagerOption option) { return 1u << option; }
constexpr bool HasManagerOption(TVLManagerOptions options, TVLManagerOption option) {
  return (options & ManagerOptionBit(option)) != 0;
}

class TVLManager;
// Fired with the manager as the sender.
using TVLNotifyEvent = std::function<void(TVLManager& sender)>;
// Hands over the authenticator URL that carries the sign-in request token.
using TVLManagerSignInRequestEvent =
    std::function<void(TVLManager& sender, const std::string& request)>;
// A change of a share request.
using TVLManagerShareNotifyEvent = std::function<void(TVLManager& sender, TVLShareRequest* request)>;

// The account record while the account file is read or written. The plain text is one compact
// JSON object of exactly these four members in this order. The key text is wiped with the
// record.
struct TVLManagerInfoStorage {
  int32_t Version = 0;
  std::string PrivateKey;  // lower-case hexadecimal of the application key's scalar
  std::string DeviceID;    // 8 upper-case hexadecimal digits
  std::string HubUrl;      // the account's Gaia hub; empty for the default hub

  TVLManagerInfoStorage() = default;
  TVLManagerInfoStorage(const TVLManagerInfoStorage&) = delete;
  TVLManagerInfoStorage& operator=(const TVLManagerInfoStorage&) = delete;
  ~TVLManagerInfoStorage();

  // {"Version":8,"PrivateKey":"…","DeviceID":"…","HubUrl":"…"}, in storage wiped when freed.
  [[nodiscard]] TSecretString ToJSON() const;
  // Fills the record from the account file's text. False when the text is not one JSON object,
  // holds a member of another name or a member of the wrong kind.
  [[nodiscard]] bool ReadJSON(std::string_view text);
  // The rules a stored account must meet: 4 <= Version <= ShareFormatVersion; PrivateKey a key
  // in the curve's range; DeviceID 8 hexadecimal digits (it goes into object names and URLs);
  // HubUrl empty or an http or https address.
  [[nodiscard]] bool IsValid() const;
};

class TVLManager {
 public:
  // Options go through SetOptions; Auth is a new inactive client; the status is vlmsNone.
  explicit TVLManager(TVLManagerOptions options = 0);
  // Sets vlmsNone (firing OnStatusChange when the status was another one), then lets go of
  // Auth, the provider and the link shortener; uploads still holding them keep them alive.
  virtual ~TVLManager();
  TVLManager(const TVLManager&) = delete;
  TVLManager& operator=(const TVLManager&) = delete;

  // Always empty.
  TVLManagerOptions Options() const { return m_options.load(); }
  // Stores the set and then removes all four options.
  void SetOptions(TVLManagerOptions value);

  TVLManagerStatus Status() const { return m_status.load(); }
  // Stores a different status and fires OnStatusChange; the same status again does nothing.
  void SetStatus(TVLManagerStatus status);

  // The sign-in client and holder of the account's key pair, hub URL and user name. Written by
  // Prepare and Authenticate; read it elsewhere only while neither runs.
  TBlockStack& Auth() { return m_auth; }
  const TBlockStack& Auth() const { return m_auth; }
  // False after construction; Prepare sets it to whether its result was vekNone.
  bool Prepared() const { return m_prepared.load(); }
  // The account's storage provider made by the last Connect; empty before.
  std::shared_ptr<TVLProvider> Provider() const { return m_provider.load(); }
  // The link shortener made by the last Connect whose account hub answered; empty before.
  std::shared_ptr<TVLLinkShortener> LinkShortener() const { return m_linkShortener.load(); }
  // The device identifier: 8 upper-case hexadecimal digits, or empty before the first Prepare.
  std::string DeviceID() const;

  // The account file: the per-user configuration folder followed by ".storage".
  std::string InfoStorageName() const;
  // Whether a valid account file exists, by the rules Prepare applies.
  bool IsStorageValid() const;
  // Whether a sign-in request is out and its answer not yet taken: a transit key is held.
  // A sign-in URL that arrives while this is false can be ignored.
  bool IsSignInPending() const { return m_transitKey.load() != nullptr; }

  // Connects the stored account, or, without a valid account file, deletes any stale file,
  // draws a new device identifier and transit key and fires OnSignInRequest with the request
  // URL. vekNone, vekNeedAuthentication, vekUnavailableProvider (also at once, doing nothing,
  // while another Prepare, Connect or Authenticate runs) or vekUnavailableShortenerProvider.
  [[nodiscard]] int32_t Prepare();
  // Prepare, unless another Prepare, Connect or Authenticate runs: then false, and nothing is
  // done. A caller that must not lose its call tries again once the other one is over.
  [[nodiscard]] bool TryPrepare(int32_t& result);
  // Makes the account's provider and connects its hub, then makes the link shortener on the
  // default hub, and sets vlmsReady when both answered. vekNone, vekUnavailableProvider (also
  // at once while another call runs) or vekUnavailableShortenerProvider; a failure leaves the
  // status as it was and keeps what was made.
  [[nodiscard]] int32_t Connect();
  // Checks a sign-in answer against the pending request's transit key and, when it is good,
  // writes the account file and discards the transit key. vekNone, the kinds of
  // AuthResultToErrorKind, or vekCanNotMakeStorageFile (Auth keeps the new key). An answer
  // when no sign-in is pending (or while Prepare runs) gives the kind of check code 2,
  // vekInvalidInputPrivateKey, and changes nothing. The status does not change.
  [[nodiscard]] int32_t Authenticate(std::string_view response);
  // Ends the account's session and deletes the account file; whether a file was deleted. The
  // session's cancellation is cancelled: its requests in flight end (SignOut waits for them,
  // at most SignOutDrain, which they take only while libcurl winds them down), its uploads and
  // their retries stop at once, and nothing of it reaches the hub after SignOut returns. Status,
  // Auth and the providers stay; what is started from now on runs under a new cancellation.
  bool SignOut();
  static constexpr std::chrono::milliseconds SignOutDrain{2000};
  // The cancellation of the current session.
  TCancellationRef Session() const { return m_session.load(); }

  // Reads the account file; with onlyCheck only tells whether it is valid, otherwise also
  // applies it to Auth and DeviceID. The decrypted text is wiped.
  bool LoadInfoStorage(bool onlyCheck);
  // Writes Auth's key and hub URL and DeviceID, sealed for the user, replacing the file whole.
  bool SaveInfoStorage();
  bool DeleteInfoStorage();

  // The account's provider (newKey false) or a provider with a fresh key for one upload (newKey
  // true), both on the account's hub as the last Connect saw it. Throws VLException only under
  // vmoLocalStorage, when the folder cannot be made.
  [[nodiscard]] std::unique_ptr<TVLProvider> CreateProvider(bool newKey) const;
  // A provider owning a new hub client for key on hubURL (TVLGaiaProvider::Create). Requires:
  // key is not empty.
  [[nodiscard]] static std::unique_ptr<TVLGaiaProvider> CreateGaiaProvider(
      std::string_view hubURL, const IECPrivateKeyParameters& key);

  // AES-256-CBC under the key given as 64 hexadecimal digits, a random IV first. False for
  // another key text.
  [[nodiscard]] bool EncryptBuffer(std::string_view hexKey, const void* data, int64_t length,
                                   std::string& encrypted) const;
  [[nodiscard]] bool EncryptString(std::string_view hexKey, std::string_view text,
                                   std::string& encrypted) const;
  // ECIES to the account's public key as the last Connect saw it: only the account can read it.
  // False before a Connect.
  [[nodiscard]] bool EncryptForAccount(std::string_view text, std::string& encrypted) const;

  // Uploads. Main thread.
  // Starts request and gives 0 when the status is vlmsReady; otherwise -1 and nothing happens:
  // the request is neither started nor kept, and stays its creator's.
  [[nodiscard]] int32_t Share(const std::shared_ptr<TVLShareRequest>& request);
  // Makes request the current one, fires OnUploadChange and runs the request's ShareThreadProc
  // on a thread of its own, under the current session's cancellation; when no thread can be
  // made the request stays pending.
  void StartUpload(const std::shared_ptr<TVLShareRequest>& request);
  // A change of request, handed over by its thread: the current request's state becomes the
  // status (vssInitializing: vlmsStartingUpload; vssRunning: vlmsUploading; vssStoped:
  // vlmsUploadError when it has an error, then vlmsReady; vssFinished: vlmsReady), then
  // OnUploadChange fires. Another request's change is passed on only in the deleting states.
  void RequestChanged(TVLShareRequest& request);
  // The request started last; empty before. The manager frees none.
  const std::shared_ptr<TVLShareRequest>& CurrentRequest() const { return m_currentRequest; }
  // What the requests made for this manager use of it. It outlives the manager, whose
  // destructor cuts it off: a request's thread never reaches a manager that is gone.
  std::shared_ptr<TVLShareHost> ShareHost() const;

  // Set by the owner before the first call that may fire them.
  TVLNotifyEvent OnStatusChange;
  TVLManagerSignInRequestEvent OnSignInRequest;
  TVLManagerShareNotifyEvent OnUploadChange;
  // How share requests hand their changes to the main thread; set by the owner before the first
  // Share. Without it every change counts as cancelled and the upload ends quietly.
  TMainThreadCall MainThreadCall;

 private:
  class TShareHost;

  // What Connect saw of the account, for the threads that read it while Auth may change.
  struct TAccount {
    IECPrivateKeyParameters PrivateKey;
    IECPublicKeyParameters PublicKey;
    std::string HubURL;
  };

  // What identifies one version of a file.
  struct TFileStamp {
    uint64_t Device = 0, Inode = 0;
    int64_t Size = 0, ModifiedNs = 0, ChangedNs = 0;
    bool operator==(const TFileStamp&) const = default;
  };
  struct TValidityCache {
    bool Known = false;
    std::string Path;
    TFileStamp Stamp;
    bool Valid = false;
  };

  int32_t ConnectLocked(const TCancellationRef& session);
  int32_t PrepareLocked();
  // Opens, parses and checks the account file.
  bool ReadInfoStorage(TVLManagerInfoStorage& record) const;
  void SetDeviceID(std::string id);
  static bool StampOf(const std::string& path, TFileStamp& stamp);

  std::atomic<TVLManagerOptions> m_options{0};
  std::atomic<TVLManagerStatus> m_status{vlmsNone};
  std::atomic<bool> m_prepared{false};
  TBlockStack m_auth;  // written only under m_busy
  std::atomic<std::shared_ptr<const TAccount>> m_account;
  std::atomic<std::shared_ptr<TVLProvider>> m_provider;
  std::atomic<std::shared_ptr<TVLLinkShortener>> m_linkShortener;
  std::atomic<std::shared_ptr<const std::string>> m_deviceID;
  std::atomic<IECPrivateKeyParameters> m_transitKey;
  std::atomic<TCancellationRef> m_session{std::make_shared<TCancellation>()};
  // Held by Prepare, Connect and Authenticate, only ever taken with try_lock.
  std::mutex m_busy;

  mutable std::mutex m_cacheMutex;
  mutable TValidityCache m_cache;  // guarded by m_cacheMutex

  std::shared_ptr<TShareHost> m_shareHost;
  std::shared_ptr<TVLShareRequest> m_currentRequest;  // main thread
};

}  // namespace kv
