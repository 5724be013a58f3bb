#include "sharing/share_upload.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <system_error>

#include "platform/files.h"
#include "platform/json_text.h"
#include "platform/secret.h"
#include "platform/worker_thread.h"
#include "sharing/codecs.h"
#include "sharing/compressed_content.h"
#include "sharing/sharing_settings.h"

namespace kv {
namespace {

constexpr std::string_view CompressExtensions[] = {"bmp", "tif", "tiff", "avi", "txt", "json", "xml"};
constexpr std::string_view StoreExtensions[] = {"jpg", "png", "gif", "mp3", "flac", "wma",
                                                "ogg", "mp4", "mov", "wmv", "webp", "mkv",
                                                "zip", "rar", "gz",  "tar", "cab"};

// Files of this size or fewer are never compressed.
constexpr int64_t MinCompressSize = 150;
// The compression reads the file in pieces of a hundredth of it, but never smaller than this.
constexpr int64_t MinCompressChunk = 2097152;
constexpr int CompressLevel = 6;
// Recognised compressed content of this size or less is stored as it is; above it a sample of
// the middle of the file decides.
constexpr int64_t SampleThreshold = 20480;
constexpr int64_t SampleSize = 10240;
constexpr size_t HeadSize = 16;
// The throttled manifest refresh runs at most once in this time.
constexpr int64_t ManifestRefreshMs = 1000;
constexpr std::string_view CopyPrefix = "share-";

TFileDescriptor OpenCopyFolder(bool create);

std::atomic<int32_t> g_runningUploads{0};

// The last second used for a history name by this process, so that no two uploads share one.
std::atomic<int64_t> g_lastHistorySecond{0};

int64_t TickMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t UnixSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::string LowerExtension(std::string_view fileName) {
  const size_t slash = fileName.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || name.size() - dot < 2) return {};
  std::string extension(name.substr(dot + 1));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

}  // namespace

// Counts the bytes a part thread holds while it lives.
class TVLShareRequest::THeldBytes {
 public:
  THeldBytes(TVLShareRequest& request, int64_t bytes) : m_request(request), m_bytes(bytes) {
    const int64_t now = m_request.m_heldPartBytes.fetch_add(bytes) + bytes;
    int64_t peak = m_request.m_peakHeldPartBytes.load();
    while (now > peak && !m_request.m_peakHeldPartBytes.compare_exchange_weak(peak, now)) {
    }
  }
  ~THeldBytes() { m_request.m_heldPartBytes.fetch_sub(m_bytes); }
  THeldBytes(const THeldBytes&) = delete;
  THeldBytes& operator=(const THeldBytes&) = delete;

 private:
  TVLShareRequest& m_request;
  int64_t m_bytes;
};

// The parts after the first, shared by the upload thread and the part threads.
struct TVLShareRequest::TPartPool {
  std::atomic<int32_t> Next{1};
  int32_t Count = 0;
  std::mutex Mutex;
  std::condition_variable Done;
  int32_t Running = 0;  // guarded by Mutex
};

int64_t SharePartSize(int64_t streamSize) {
  constexpr int64_t SmallStream = 26214400;
  constexpr int64_t SmallPart = 524288;
  constexpr int64_t LargestPart = 2097152;
  if (streamSize <= SmallStream) return SmallPart;
  return std::min(streamSize / 50, LargestPart);
}

int32_t SharePartCount(int64_t streamSize) {
  if (streamSize <= 0) return 0;
  const int64_t partSize = SharePartSize(streamSize);
  return static_cast<int32_t>((streamSize + partSize - 1) / partSize);
}

std::shared_ptr<TVLShareRequest> TVLShareRequest::Create(std::shared_ptr<TVLShareHost> host,
                                                         std::string fileName) {
  return std::shared_ptr<TVLShareRequest>(new TVLShareRequest(std::move(host), std::move(fileName)));
}

TVLShareRequest::TVLShareRequest(std::shared_ptr<TVLShareHost> host, std::string fileName)
    : m_host(std::move(host)), m_fileName(std::move(fileName)) {
  const size_t slash = m_fileName.find_last_of('/');
  m_shareFileName = slash == std::string::npos ? m_fileName : m_fileName.substr(slash + 1);
}

TVLShareRequest::~TVLShareRequest() {
  m_destroying.store(true);
  (void)m_input.Close();
  (void)m_stream.Close();
}

void TVLShareRequest::SetShortPrivateKey(std::string_view value) {
  if (value == std::string_view(m_shortPrivateKey)) return;
  m_shortKey = TCrypto::PrivateKeyFromHex(value);
  m_shortPrivateKey.assign(value.data(), value.size());
}

std::chrono::system_clock::time_point TVLShareRequest::FinishTime() const {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(m_finishTimeMs.load()));
}

void TVLShareRequest::ShareThreadProc() {
  try {
    try {
      m_provider = m_host->CreateUploadProvider();
    } catch (const VLException&) {
      m_provider.reset();  // reported by Execute as an invalid provider
    }
    if (m_provider && Sleep) m_provider->Sleep = Sleep;
    if (m_provider) m_provider->SetCancellation(m_cancellation);
    m_accountProvider = m_host->AccountProvider();
    auto* account = dynamic_cast<TVLGaiaProvider*>(m_accountProvider.get());
    if (account && account->Hub().PrivateKey()) {
      std::string hex = TCrypto::PrivateKeyToHex(account->Hub().PrivateKey());
      const TWipeOnExit wipe(hex);
      m_privateKey.assign(hex.data(), hex.size());
      if (auto* own = dynamic_cast<TVLGaiaProvider*>(m_provider.get()))
        own->Hub().ConnectWith(account->Hub().UrlPerfix(), account->Hub().ChallengeText());
    }
    Execute();
  } catch (...) {
    // Execute reports its own failures; what is left (a notification that failed on the main
    // thread while reporting one) ends the upload quietly.
  }
  CleanUp();
}

void TVLShareRequest::CleanUp() {
  m_provider.reset();
  m_accountProvider.reset();
  (void)m_stream.Close();
  (void)m_input.Close();
  if (!m_tempFileName.empty()) ::unlinkat(m_copyFolder.Get(), m_tempFileName.c_str(), 0);
  m_tempFileName.clear();
  (void)m_copyFolder.Close();
}

void TVLShareRequest::Execute() {
  try {
    ExecuteSteps();
  } catch (const VLException& error) {
    (void)CheckError(error.Kind != vekNone ? error.Kind : vekUnknown);
  } catch (...) {
    // Left as it was, the share would keep the manager uploading for the rest of the run.
    (void)CheckError(vekUnknown);
  }
}

void TVLShareRequest::ExecuteSteps() {
  SetState(vssInitializing);
  if (CheckError(vekNone)) return;  // shut-down or a sign-out has begun: nothing more to do
  if (!m_provider) {
    (void)CheckError(vekInvalidProvider);
    return;
  }
  if (auto* own = dynamic_cast<TVLGaiaProvider*>(m_provider.get())) {
    bool connected = false;
    try {
      connected = own->Hub().Connect();
    } catch (const TVLCryptoError&) {
      connected = false;
    }
    if (!connected) {
      (void)CheckError(vekInvalidProvider);
      return;
    }
  }
  SetState(vssChecking);
  if (CheckError(Check())) return;

  m_shareName = TCrypto::RandomHex(3);
  std::string url;
  m_provider->GetFileURL(url, m_shareName);
  m_share.SetFileName(url);
  {
    std::string key = TCrypto::RandomHex(32);
    const TWipeOnExit wipe(key);
    m_share.SetKey(key);
  }
  SetState(vssChecked);
  SetState(vssPreparing);
  if (CheckError(Prepare())) return;

  m_file.Size = m_fileSize;
  m_file.Name = m_shareFileName;
  m_file.PartSize = SharePartSize(m_streamSize);
  m_file.SetPartCount(SharePartCount(m_streamSize));
  if (CheckError(UploadManifest())) return;
  if (EnableShortLinkGeneration && CheckError(MakeShortLink())) return;
  SetState(vssRunning);

  UploadParts();
  const TVLErrorKind failure = m_partFailure.load();
  if (failure != vekNone) {
    (void)CheckError(failure);  // the one report of the part phase's failure
    return;
  }
  if (CheckError(vekNone)) return;
  if (m_file.UploadedPartCount() != m_file.PartCount()) {
    (void)CheckError(vekUnknown);
    return;
  }
  if (CheckError(UploadManifest())) return;
  if (CheckError(UploadHistory())) return;
  SetState(vssFinished);
}

TVLErrorKind TVLShareRequest::Check() {
  struct stat info {};
  if (::stat(m_fileName.c_str(), &info) != 0) return vekFileNotFound;
  if (!S_ISREG(info.st_mode)) return vekInvalidFile;
  m_fileSize = static_cast<int64_t>(info.st_size);
  if (m_fileSize > MaxShareFileSize) return vekExceedSizeLimit;
  if (m_fileSize <= 0) return vekEmptyFile;
  return vekNone;
}

TVLErrorKind TVLShareRequest::Prepare() {
  const bool compress = m_fileSize > MinCompressSize && IsWorthCompressing(m_fileName);
  m_prepareWeight.store(compress ? 0.1f : 0.01f);
  // A regular file only: a FIFO would block the reads.
  TRegularFile input;
  if (OpenRegularFile(m_fileName, input).Failed()) return vekInvalidFile;
  m_input = std::move(input.Fd);
  // Without a private copy the file goes up as it is, which is just as readable.
  if (compress && MakeCopy()) return Compress(m_input.Get(), m_fileSize);
  StreamTheFile();
  m_prepareProgress.store(1.0f);
  NotifyChange();
  return vekNone;
}

void TVLShareRequest::StreamTheFile() {
  m_stream = std::move(m_input);
  m_streamSize = m_fileSize;
}

bool TVLShareRequest::MakeCopy() {
  TFileDescriptor folder = OpenCopyFolder(true);
  if (!folder.Valid() || CreateUniqueFile(folder.Get(), CopyPrefix, m_stream, m_tempFileName).Failed()) {
    m_tempFileName.clear();
    return false;
  }
  m_copyFolder = std::move(folder);
  return true;
}

TVLErrorKind TVLShareRequest::Compress(int input, int64_t size) {
  const int copy = m_stream.Get();
  const int64_t chunk = std::max(size / 100, MinCompressChunk);
  const int64_t count = (size + chunk - 1) / chunk;
  bool written = true;
  {
    TRawDeflateWriter compressor(CompressLevel,
                                 [copy](std::string_view bytes) { return WriteAll(copy, bytes.data(), bytes.size()); });
    std::string buffer(static_cast<size_t>(std::min(chunk, size)), '\0');
    for (int64_t i = 0; i < count && written; ++i) {
      const int64_t want = std::min(chunk, size - i * chunk);
      const int64_t got = ReadAtRetrying(input, buffer.data(), want, i * chunk);
      if (got < 0) return vekInvalidFile;
      written = compressor.Write(std::string_view(buffer.data(), static_cast<size_t>(got)));
      m_prepareProgress.store(static_cast<float>(i + 1) / static_cast<float>(count));
      NotifyChange();
      if (IsStopped()) return vekNone;
    }
    written = written && compressor.Finish();
  }
  const int64_t compressed = written ? FileSizeOf(copy) : -1;
  if (compressed >= 0 && compressed < m_fileSize) {
    (void)m_input.Close();
    m_streamSize = compressed;
    m_file.Recipe = {std::string(TVLFile::DeflateRawRecipe)};
  } else {
    // Not smaller (or not written whole): the file itself goes up; the copy goes at clean-up.
    StreamTheFile();
  }
  return vekNone;
}

bool TVLShareRequest::IsWorthCompressing(const std::string& fileName) {
  const std::string extension = LowerExtension(fileName);
  if (!extension.empty()) {
    for (const std::string_view listed : CompressExtensions)
      if (extension == listed) return true;
    for (const std::string_view listed : StoreExtensions)
      if (extension == listed) return false;
  }
  TRegularFile file;
  if (OpenRegularFile(fileName, file).Failed()) return false;
  const int fd = file.Fd.Get();
  std::string head(HeadSize, '\0');
  const int64_t got = ReadAtRetrying(fd, head.data(), static_cast<int64_t>(HeadSize), 0);
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  bool worth = true;
  if (IsCompressedContent(head)) {
    const auto size = static_cast<int64_t>(file.Status.st_size);
    if (size <= SampleThreshold) {
      worth = false;
    } else {
      std::string sample(static_cast<size_t>(SampleSize), '\0');
      const int64_t read = ReadAtRetrying(fd, sample.data(), SampleSize, (size - SampleSize) / 2);
      sample.resize(read > 0 ? static_cast<size_t>(read) : 0);
      // Worth it when the sample shrinks by more than a tenth.
      const auto packed = static_cast<int64_t>(ZlibCompress(sample, 1).size());
      worth = read == SampleSize && packed * 10 < SampleSize * 9;
    }
  }
  return worth;
}

void TVLShareRequest::UploadParts() {
  try {
    UploadPart(0);
  } catch (const VLException& error) {
    RecordPartFailure(error.Kind != vekNone ? error.Kind : vekUnknown);
  } catch (...) {
    RecordPartFailure(vekUnknown);
  }
  if (IsStopped()) return;
  auto pool = std::make_shared<TPartPool>();
  pool->Count = m_file.PartCount();
  const int32_t helpers = std::min(PartThreadCount - 1, pool->Count - 1);
  const auto self = shared_from_this();
  for (int32_t i = 0; i < helpers; ++i) {
    {
      const std::lock_guard lock(pool->Mutex);
      ++pool->Running;
    }
    try {
      TWorkerThread::Start([self, pool](TStopFlag&) {
        self->RunParts(*pool);
        const std::lock_guard lock(pool->Mutex);
        --pool->Running;
        pool->Done.notify_all();
      });
    } catch (const std::system_error&) {
      // Fewer threads then; this one still works through every part.
      const std::lock_guard lock(pool->Mutex);
      --pool->Running;
    }
  }
  RunParts(*pool);
  std::unique_lock lock(pool->Mutex);
  pool->Done.wait(lock, [&pool] { return pool->Running == 0; });
}

void TVLShareRequest::RunParts(TPartPool& pool) {
  for (;;) {
    if (IsStopped()) return;
    const int32_t index = pool.Next.fetch_add(1);
    if (index >= pool.Count) return;
    try {
      UploadPart(index);
    } catch (const VLException& error) {
      RecordPartFailure(error.Kind != vekNone ? error.Kind : vekUnknown);
    } catch (...) {
      RecordPartFailure(vekUnknown);
    }
  }
}

void TVLShareRequest::RecordPartFailure(TVLErrorKind kind) {
  TVLErrorKind none = vekNone;
  // The first failure is the one reported; it also stops every other part at its next check.
  (void)m_partFailure.compare_exchange_strong(none, kind);
}

void TVLShareRequest::UploadPart(int32_t index) {
  if (IsStopped()) return;
  const int64_t partSize = m_file.PartSize;
  const int64_t offset = static_cast<int64_t>(index) * partSize;
  const int64_t length = std::max<int64_t>(0, std::min(partSize, m_streamSize - offset));
  std::string encrypted;
  {
    const THeldBytes heldPlain(*this, length);
    std::string plain(static_cast<size_t>(length), '\0');
    int64_t got = 0;
    {
      const std::lock_guard lock(m_streamLock);
      got = ReadAtRetrying(m_stream.Get(), plain.data(), length, offset);
    }
    if (got < 0) throw VLException(vekInvalidFile);
    if (!m_host->EncryptBuffer(m_share.Key(), plain.data(), got, encrypted))
      throw VLException(vekEncryptError);
  }
  const THeldBytes heldCipher(*this, static_cast<int64_t>(encrypted.size()));
  const std::string name = TCrypto::SHA256Hex(encrypted);
  if (IsStopped()) return;
  const TVLErrorKind result = m_provider->UploadWithRetry(name, encrypted, MaxUploadTries,
                                                          [this] { return IsStopped(); });
  if (result != vekNone) throw VLException(result);
  if (IsStopped()) return;
  m_file.SetPart(index, name);
  if (IsStopped()) return;
  {
    // A notification waits for the main thread; the other parts go on reading meanwhile.
    const std::lock_guard lock(m_notifyLock);
    NotifyChange();
  }
  if (IsStopped()) return;
  RefreshManifest();
}

void TVLShareRequest::RefreshManifest() {
  std::unique_lock lock(m_manifestLock, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const int64_t now = TickMs();
  if (m_lastManifestTick != 0 && now - m_lastManifestTick <= ManifestRefreshMs) return;
  m_lastManifestTick = now;
  // Its result is not looked at; once the upload stops it gives up after the current attempt.
  (void)StoreManifest([this] { return IsStopped(); });
}

TVLErrorKind TVLShareRequest::UploadManifest() { return StoreManifest({}); }

TVLErrorKind TVLShareRequest::StoreManifest(const TVLProvider::TAbort& abort) {
  std::string text = m_file.ToJSON();
  if (!m_host->NoFileCompression()) text = RawDeflate(text, 1);
  std::string encrypted;
  if (!m_host->EncryptBuffer(m_share.Key(), text.data(), static_cast<int64_t>(text.size()), encrypted))
    return vekEncryptError;
  return m_provider->UploadWithRetry(m_shareName, encrypted, MaxUploadTries, abort);
}

std::string TVLShareRequest::ReserveHistoryName() {
  const int64_t now = Clock ? Clock() : UnixSeconds();
  // A second already taken by an earlier upload of this process, or a clock set back, gives the
  // second after the last one used: names stay unique and increasing, and nothing waits for the
  // clock to catch up.
  int64_t last = g_lastHistorySecond.load();
  int64_t second = 0;
  do {
    second = std::max(now, last + 1);
  } while (!g_lastHistorySecond.compare_exchange_weak(last, second));
  return m_host->DeviceID() + "_" + std::to_string(second);
}

TVLErrorKind TVLShareRequest::UploadHistory() {
  std::string uploadKey;
  const TWipeOnExit wipeKey(uploadKey);
  if (auto* own = dynamic_cast<TVLGaiaProvider*>(m_provider.get()))
    if (own->Hub().PrivateKey()) uploadKey = TCrypto::PrivateKeyToHex(own->Hub().PrivateKey());
  TSecretString record = "{";
  AppendJSONMember(record, "VLV", ShareFormatVersion);
  AppendJSONMember(record, "PK", uploadKey);
  AppendJSONMember(record, "FN", m_share.FileName());
  AppendJSONMember(record, "KY", m_share.Key());
  AppendJSONMember(record, "SHPK", m_shortPrivateKey);
  AppendJSONMember(record, "SHPA", m_shortPass);
  record += '}';

  m_historyFileName = ReserveHistoryName();
  std::string encrypted;
  if (!m_host->EncryptForAccount(record, encrypted)) return vekEncryptError;
  if (!m_accountProvider) return vekInvalidProvider;
  const auto* account = dynamic_cast<const TVLGaiaProvider*>(m_accountProvider.get());
  if (!account || !account->Hub().PrivateKey())
    return m_accountProvider->UploadWithRetry(m_historyFileName, encrypted, MaxUploadTries,
                                              [this] { return SessionEnded(); });
  // The account's token was made when the account was connected, and another app of the user
  // may have revoked the bucket's older tokens since. A token made now is taken whatever the
  // bucket's state; it goes on a copy of the account's hub, which other uploads may be using.
  TGaiaHub hub(account->Hub());
  hub.SetCancellation(m_cancellation);
  hub.ConnectWith(account->Hub().UrlPerfix(), account->Hub().ChallengeText());
  TVLGaiaProvider fresh(&hub, false);
  fresh.Sleep = account->Sleep;
  return fresh.UploadWithRetry(m_historyFileName, encrypted, MaxUploadTries);
}

TVLErrorKind TVLShareRequest::MakeShortLink() {
  TCrypto::GeneratePrivateKey(m_shortKey);
  std::string hex = TCrypto::PrivateKeyToHex(m_shortKey);
  const TWipeOnExit wipe(hex);
  m_shortPrivateKey.assign(hex.data(), hex.size());
  m_shortPass = TCrypto::RandomString(10);
  std::string link = m_share.GetLink();
  const TWipeOnExit wipeLink(link);
  m_share.SetShortURL(m_host->Shorten(link, m_shortKey, m_shortPass));
  return vekNone;
}

void TVLShareRequest::SetState(TVLShareState state) {
  if (m_destroying.load() || state == m_share.State()) return;
  m_share.SetState(state);
  NotifyChange();
}

bool TVLShareRequest::CheckError(TVLErrorKind kind) {
  if (m_destroying.load()) return true;
  // A step that ended well just as the session ended still ends the upload, as its requests
  // from now on would.
  if (kind == vekNone && SessionEnded() && m_share.State() != vssStoped) kind = vekTemporarilyUnavailable;
  m_share.SetError(kind);
  const bool stopped = IsStopped();
  if (stopped) NotifyChange();
  return stopped;
}

bool TVLShareRequest::IsStopped() const {
  return m_destroying.load() || m_cancelled.load() || SessionEnded() || m_partFailure.load() != vekNone ||
         m_share.State() == vssStoped;
}

void TVLShareRequest::NotifyChange() {
  if (m_destroying.load() || m_cancelled.load()) return;
  const TVLShareState state = m_share.State();
  if (state == vssStoped || state == vssFinished) {
    m_finishTimeMs.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count());
  }
  TVLShareRequest& self = *this;
  // Once shut-down has begun the main thread takes no more calls: the upload ends quietly.
  if (!m_host->RunOnMain([&self] { self.m_host->RequestChanged(self); })) m_cancelled.store(true);
}

namespace {

std::string CopyFolder() {
  return UserConfigurationFolder.empty() ? std::string() : UserConfigurationFolder + ".uploads/";
}

// The folder of the compressed copies, opened when it is a real folder of this user's only (a
// link in its place is not followed) and given mode 0700; optionally made when missing.
TFileDescriptor OpenCopyFolder(bool create) {
  const std::string path = CopyFolder();
  TPrivateFolder folder;
  if (path.empty() || OpenPrivateFolder(path, folder, create ? pfoCreateAndNarrow : pfoNarrow).Failed())
    return TFileDescriptor();
  return std::move(folder.Fd);
}

}  // namespace

std::string TVLShareRequest::TemporaryFolder() { return OpenCopyFolder(true).Valid() ? CopyFolder() : std::string(); }

void TVLShareRequest::RemoveLeftoverCopies() {
  TFileDescriptor folder = OpenCopyFolder(false);
  DIR* dir = folder.Valid() ? ::fdopendir(folder.Get()) : nullptr;
  if (!dir) return;
  (void)folder.Release();  // the stream owns it now
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, CopyPrefix.size()) == CopyPrefix) ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

int32_t TVLShareRequest::RunningUploads() { return g_runningUploads.load(); }

void StartShareThread(const std::shared_ptr<TVLShareRequest>& request) {
  // Counts the upload from its start until everything it held is gone.
  struct TRun {
    explicit TRun(std::shared_ptr<TVLShareRequest> r) : Request(std::move(r)) { g_runningUploads.fetch_add(1); }
    ~TRun() {
      Request.reset();
      g_runningUploads.fetch_sub(1);
    }
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;
    std::shared_ptr<TVLShareRequest> Request;
  };
  auto run = std::make_shared<TRun>(request);
  TWorkerThread::Start([run](TStopFlag&) { run->Request->ShareThreadProc(); });
}

}  // namespace kv
