#pragma once
// One upload of one file to the account's Gaia storage: the file is checked, raw-deflated when
// that is worthwhile, cut into parts, each part encrypted under a fresh share key and stored
// under the SHA-256 of its stored bytes in a folder of a fresh key pair, from up to four threads
// at once. An encrypted manifest lists the parts; at the end an encrypted history record with
// the key material goes to the account's own storage. Every change is handed to the main thread.
//
// Shared ownership: the creator, the manager (its current request) and the upload's threads each
// hold the request, so it lives while its thread runs and while its notifications can reach the
// main thread. Threads: created and started on the main thread; ShareThreadProc runs on the
// upload thread, UploadPart on it and on up to three part threads; the getters may be read on
// any thread (the records' State, Error and parts are atomic), the others during a notification.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/secret.h"
#include "sharing/cancellation.h"
#include "sharing/crypto.h"
#include "sharing/result_codes.h"
#include "sharing/share_records.h"
#include "sharing/storage_provider.h"

namespace kv {

class TVLShareRequest;

// Threads that upload parts at the same time, the upload thread included.
inline constexpr int32_t PartThreadCount = 4;
// The largest file accepted; a file of exactly this size is accepted.
inline constexpr int64_t MaxShareFileSize = 536870912;

// The size of every part but the last of a stream of streamSize bytes: 524,288 bytes up to
// 26,214,400 bytes, beyond that a fiftieth of the stream, at most 2,097,152 bytes.
[[nodiscard]] int64_t SharePartSize(int64_t streamSize);
// The number of parts of a stream: its size divided by the part size, rounded up.
[[nodiscard]] int32_t SharePartCount(int64_t streamSize);

// What an upload uses of the manager that started it. The manager hands each request one that
// stays usable while the request's threads run, even after the manager itself has gone; it
// holds what it gives out by shared ownership.
class TVLShareHost {
 public:
  virtual ~TVLShareHost() = default;

  // A provider with a fresh key on the account's hub: the upload's own folder. Upload thread.
  [[nodiscard]] virtual std::unique_ptr<TVLProvider> CreateUploadProvider() = 0;
  // The account's provider: the history record is stored there. Empty before a connect.
  [[nodiscard]] virtual std::shared_ptr<TVLProvider> AccountProvider() = 0;
  // The device identifier: 8 upper-case hexadecimal digits.
  [[nodiscard]] virtual std::string DeviceID() = 0;
  // Whether the manifest is stored without raw deflate.
  [[nodiscard]] virtual bool NoFileCompression() = 0;
  // AES-256-CBC under the key given as 64 hexadecimal digits, a random IV first. Any thread.
  [[nodiscard]] virtual bool EncryptBuffer(std::string_view hexKey, const void* data, int64_t length,
                                           std::string& encrypted) = 0;
  // ECIES to the account's public key. Upload thread.
  [[nodiscard]] virtual bool EncryptForAccount(std::string_view text, std::string& encrypted) = 0;
  // The short link of longLink under shortKey and pass; empty when it cannot be made.
  [[nodiscard]] virtual std::string Shorten(std::string_view longLink,
                                            const IECPrivateKeyParameters& shortKey,
                                            std::string_view pass) = 0;
  // Runs call on the main thread while the caller waits (TMainThreadCall); false when it was
  // cancelled because shut-down has begun.
  [[nodiscard]] virtual bool RunOnMain(const std::function<void()>& call) = 0;
  // A change of request, on the main thread.
  virtual void RequestChanged(TVLShareRequest& request) = 0;
};

class TVLShareRequest final : public std::enable_shared_from_this<TVLShareRequest> {
 public:
  using TClock = std::function<int64_t()>;

  // The request of fileName for the manager behind host (its ShareHost): state vssPending, no
  // error. Hand it to that manager's Share. Requires: host is not null.
  [[nodiscard]] static std::shared_ptr<TVLShareRequest> Create(std::shared_ptr<TVLShareHost> host,
                                                               std::string fileName);
  // Sets Destroying: from then on IsStopped is true and notifications are dropped.
  ~TVLShareRequest();
  TVLShareRequest(const TVLShareRequest&) = delete;
  TVLShareRequest& operator=(const TVLShareRequest&) = delete;

  // The file to upload, and its file-name part.
  const std::string& FileName() const { return m_fileName; }
  const std::string& ShareFileName() const { return m_shareFileName; }
  TVLShare& Share() { return m_share; }
  const TVLShare& Share() const { return m_share; }
  // The manifest record.
  TVLFile& File_() { return m_file; }
  const TVLFile& File_() const { return m_file; }
  // The account's application key in lower-case hexadecimal, set when the thread starts. Secret.
  std::string_view PrivateKey() const { return m_privateKey; }
  // The short link's 10-character pass; empty unless a short link was made.
  const std::string& ShortPass() const { return m_shortPass; }
  // The short link's private key in lower-case hexadecimal. Secret. The setter stores a changed
  // value and reads it into the short key (throws TVLCryptoError for a text that is no key).
  std::string_view ShortPrivateKey() const { return m_shortPrivateKey; }
  void SetShortPrivateKey(std::string_view value);
  // The object name the history record was stored under: DeviceID "_" Unix seconds, or the
  // second after the last one this process used when the clock gives no later one.
  const std::string& HistoryFileName() const { return m_historyFileName; }
  void SetHistoryFileName(std::string_view value) { m_historyFileName = value; }
  // Progress of the compression, 0 to 1, and its share of the whole job (0.1 or 0.01).
  float PrepareProgress() const { return m_prepareProgress.load(std::memory_order_relaxed); }
  float PrepareWeight() const { return m_prepareWeight.load(std::memory_order_relaxed); }
  // The time of the last notification made while the share was vssStoped or vssFinished; the
  // epoch before.
  std::chrono::system_clock::time_point FinishTime() const;
  // When true a short link is made before the parts are uploaded; nothing sets it.
  bool EnableShortLinkGeneration = false;

  // Set before the thread starts, for tests: the pause of the upload's own provider between
  // attempts (the provider's own when empty), and the Unix time in seconds of history names.
  TVLProvider::TSleep Sleep;
  TClock Clock;
  // The cancellation the upload runs under (the manager's session, set by StartUpload before
  // the thread starts): once cancelled, every request of the upload ends, none is sent any
  // more, its threads stop at their next check and the share stops as no answer would stop it
  // (vekTemporarilyUnavailable); the clean-up runs as after any end.
  void SetCancellation(TCancellationRef cancellation) { m_cancellation = std::move(cancellation); }
  const TCancellationRef& Cancellation() const { return m_cancellation; }

  // The body of the request's thread: Execute, then the clean-up (the upload's provider, the
  // streams and the compressed copy go, whatever happened). Upload thread.
  void ShareThreadProc();

  // The steps below are the pipeline's; ShareThreadProc runs them. Public for tests.
  // The file exists and holds 1 to MaxShareFileSize bytes; sets FileSize.
  [[nodiscard]] TVLErrorKind Check();
  // Opens the file and compresses it when worthwhile; sets the stream the parts are cut from.
  [[nodiscard]] TVLErrorKind Prepare();
  void Execute();
  // Whether compressing the file is likely to make it smaller: by its extension when it has a
  // listed one, otherwise by its first bytes and a sample. Reads at most 16 bytes and 10,240.
  [[nodiscard]] static bool IsWorthCompressing(const std::string& fileName);
  // Stores one part; raises VLException on failure.
  void UploadPart(int32_t index);
  [[nodiscard]] TVLErrorKind UploadManifest();
  [[nodiscard]] TVLErrorKind UploadHistory();
  [[nodiscard]] TVLErrorKind MakeShortLink();

  // Stores a different state and notifies (not while Destroying).
  void SetState(TVLShareState state);
  // Sets the share's error; true, after notifying, when the request is now stopped. True at
  // once while Destroying. Once the upload is cancelled, vekNone too stops it, as a request
  // without an answer.
  bool CheckError(TVLErrorKind kind);
  // Destroying, the main thread's calls cancelled, the upload cancelled, a part failed, or the
  // share vssStoped.
  [[nodiscard]] bool IsStopped() const;
  // Hands the change to the main thread and waits for it; nothing while Destroying.
  void NotifyChange();

  int64_t FileSize() const { return m_fileSize; }
  // Bytes of part plain texts and ciphertexts the part threads hold right now, and the most
  // held at once: the accounting behind the promise that a file is never held whole.
  int64_t HeldPartBytes() const { return m_heldPartBytes.load(); }
  int64_t PeakHeldPartBytes() const { return m_peakHeldPartBytes.load(); }

  // The private folder of the compressed copies, in the per-user configuration folder, with a
  // trailing "/"; made user-only when missing. Empty when anything else is in its place (a link
  // to a folder, say): the uploads then go without copies.
  [[nodiscard]] static std::string TemporaryFolder();
  // Removes the copies an ended process left there (making no folder). Call once at start,
  // before any upload.
  static void RemoveLeftoverCopies();
  // Upload threads that are running in this process.
  [[nodiscard]] static int32_t RunningUploads();

 private:
  struct TPartPool;
  class THeldBytes;

  TVLShareRequest(std::shared_ptr<TVLShareHost> host, std::string fileName);
  void ExecuteSteps();
  void UploadParts();
  void RunParts(TPartPool& pool);
  void RecordPartFailure(TVLErrorKind kind);
  [[nodiscard]] std::string ReserveHistoryName();
  void RefreshManifest();
  [[nodiscard]] TVLErrorKind StoreManifest(const TVLProvider::TAbort& abort);
  void CleanUp();
  [[nodiscard]] bool SessionEnded() const { return m_cancellation && m_cancellation->Cancelled(); }
  // The compressed copy: a new user-only file in TemporaryFolder, made the stream.
  [[nodiscard]] bool MakeCopy();
  [[nodiscard]] TVLErrorKind Compress(int input, int64_t size);
  // The stream is the file itself.
  void StreamTheFile();

  std::shared_ptr<TVLShareHost> m_host;
  std::string m_fileName;
  std::string m_shareFileName;
  TVLShare m_share;
  TVLFile m_file;
  TSecretString m_privateKey;
  std::string m_shortPass;
  TSecretString m_shortPrivateKey;
  IECPrivateKeyParameters m_shortKey;
  std::string m_historyFileName;
  std::atomic<float> m_prepareProgress{0};
  std::atomic<float> m_prepareWeight{0};
  std::atomic<int64_t> m_finishTimeMs{0};

  std::unique_ptr<TVLProvider> m_provider;  // the upload's own, while the thread runs
  std::shared_ptr<TVLProvider> m_accountProvider;
  std::string m_shareName;
  std::string m_tempFileName;  // the compressed copy's name in m_copyFolder; empty: none
  TFileDescriptor m_copyFolder;  // the private folder checked when the copy was made
  TFileDescriptor m_input;   // the file itself, while open
  TFileDescriptor m_stream;  // what the parts are cut from: the file or the compressed copy
  int64_t m_fileSize = 0;
  int64_t m_streamSize = 0;
  std::mutex m_streamLock;    // serialises reading the stream
  std::mutex m_notifyLock;    // serialises the part notifications, apart from the reads
  std::mutex m_manifestLock;  // only ever tried
  int64_t m_lastManifestTick = 0;  // guarded by m_manifestLock; 0: no refresh yet
  std::atomic<bool> m_destroying{false};
  std::atomic<bool> m_cancelled{false};  // the main thread takes no more calls
  TCancellationRef m_cancellation;
  std::atomic<TVLErrorKind> m_partFailure{vekNone};
  std::atomic<int64_t> m_heldPartBytes{0};
  std::atomic<int64_t> m_peakHeldPartBytes{0};
};

// Starts request's ShareThreadProc on a thread of its own that holds the request until it ends.
// Throws std::system_error when no thread can be made. Main thread.
void StartShareThread(const std::shared_ptr<TVLShareRequest>& request);

}  // namespace kv
