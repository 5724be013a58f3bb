#include "sharing/share_upload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sharing/codecs.h"
#include "sharing/compressed_content.h"
#include "sharing/sharing_settings.h"
#include "tests/sharing/hub_standin.h"
#include "tests/sharing/share_test_support.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::RandomBytes;
using test::RandomJSON;
using test::TChange;
using test::TTestMainLoop;
using test::TTestShareHost;

constexpr std::string_view PNGHead = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";

// A folder of its own for each test, also the per-user configuration folder.
class TTempFolder {
 public:
  TTempFolder() {
    char pattern[] = "/tmp/kv-share-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    Path = pattern;
    UserConfigurationFolder = Path + "/";
  }
  ~TTempFolder() {
    std::error_code ignored;
    fs::remove_all(Path, ignored);
    UserConfigurationFolder.clear();
  }
  std::string File(const std::string& name, std::string_view content) const {
    const std::string path = Path + "/" + name;
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
  }
  // A file of size bytes that holds no data blocks.
  std::string Sparse(const std::string& name, int64_t size) const {
    const std::string path = Path + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
  }
  std::string Path;
};

TEST(SharePartSize, Boundaries) {
  struct TCase {
    int64_t Stream, PartSize;
    int32_t Parts;
  };
  const TCase cases[] = {
      {1, 524288, 1},
      {524288, 524288, 1},
      {524289, 524288, 2},
      {26214400, 524288, 50},
      {26214401, 524288, 51},
      {104857600, 2097152, 50},
      {104857650, 2097152, 51},
      {60000000, 1200000, 50},
      {200000000, 2097152, 96},
      {536870912, 2097152, 256},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(SharePartSize(c.Stream), c.PartSize) << c.Stream;
    EXPECT_EQ(SharePartCount(c.Stream), c.Parts) << c.Stream;
  }
}

TEST(IsCompressedContent, Signatures) {
  const auto head = [](std::string_view start) { return std::string(start) + std::string(16, '\0'); };
  EXPECT_TRUE(IsCompressedContent(head(PNGHead)));
  EXPECT_TRUE(IsCompressedContent(head("PK\x03\x04")));
  EXPECT_TRUE(IsCompressedContent(head("\x1f\x8b\x08")));
  EXPECT_TRUE(IsCompressedContent(head(std::string_view("\0\0\0\x20" "ftypisom", 12))));
  EXPECT_FALSE(IsCompressedContent(head("{\"a\":1}")));
  EXPECT_FALSE(IsCompressedContent(std::string_view("PK\x03\x04\0\0\0\0", 8))) << "needs more than 8 bytes";
}

// A 40,000-byte file with a PNG signature whose middle 10,240 bytes (the sample) shrink to about
// ratio of their size at zlib level 1: random bytes, then zeros.
std::string PNGWithSample(double ratio, size_t randomBytes, uint32_t seed) {
  constexpr size_t Size = 40000, Sample = 10240, At = (Size - Sample) / 2;
  const std::string sample = RandomBytes(randomBytes, seed) + std::string(Sample - randomBytes, '\0');
  const double packed = static_cast<double>(ZlibCompress(sample, 1).size()) / Sample;
  EXPECT_NEAR(packed, ratio, 0.002) << "the fixture's sample";
  std::string file = std::string(PNGHead) + RandomBytes(At - PNGHead.size(), seed + 1) + sample;
  return file + RandomBytes(Size - file.size(), seed + 2);
}

TEST(IsWorthCompressing, ExtensionsSignaturesAndSample) {
  const TTempFolder folder;
  const std::string zeros(30000, '\0');
  struct TCase {
    const char* Name;
    std::string Content;  // empty: the file does not exist, so only the name can decide
    bool Worth;
  };
  const TCase cases[] = {
      {"a.json", "", true},
      {"a.JSON", "", true},
      {"b.TiFf", "", true},
      {"c.zip", "", false},
      {"c.JPG", "", false},
      {"d.tar", "", false},
      {"plain", "just some text, no signature", true},
      {"png20480", std::string(PNGHead) + zeros.substr(0, 20480 - PNGHead.size()), false},
      {"png20481", std::string(PNGHead) + zeros.substr(0, 20481 - PNGHead.size()), true},
      {"pngrandom", std::string(PNGHead) + RandomBytes(40000, 1), false},
      {"dot.", std::string(PNGHead) + zeros.substr(0, 100), false},
      {"photo.unknown", std::string(PNGHead) + RandomBytes(40000, 2), false},
      // Worth it when the sample shrinks by more than a tenth: not at 5.5 %, at 14.5 %.
      {"shrinks5", PNGWithSample(0.945, 9620, 3), false},
      {"shrinks15", PNGWithSample(0.855, 8690, 4), true},
  };
  for (const TCase& c : cases) {
    const std::string path = c.Content.empty() ? folder.Path + "/" + c.Name : folder.File(c.Name, c.Content);
    EXPECT_EQ(TVLShareRequest::IsWorthCompressing(path), c.Worth) << c.Name;
  }
}

std::shared_ptr<TTestShareHost> OfflineHost(const TTestMainLoop& loop) {
  return std::make_shared<TTestShareHost>(loop.Call(), [] { return nullptr; }, nullptr, nullptr);
}

TEST(TVLShareRequest, CheckSizeLimitInclusive) {
  const TTempFolder folder;
  TTestMainLoop loop;
  const auto host = OfflineHost(loop);
  const struct {
    std::string Path;
    TVLErrorKind Result;
  } cases[] = {
      {folder.Sparse("limit.bin", MaxShareFileSize), vekNone},
      {folder.Sparse("over.bin", MaxShareFileSize + 1), vekExceedSizeLimit},
      {folder.Sparse("empty.bin", 0), vekEmptyFile},
      {folder.Path + "/missing.bin", vekFileNotFound},
      {folder.Path, vekInvalidFile},
  };
  for (const auto& c : cases) EXPECT_EQ(TVLShareRequest::Create(host, c.Path)->Check(), c.Result) << c.Path;
  const auto request = TVLShareRequest::Create(host, folder.Path + "/limit.bin");
  ASSERT_EQ(request->Check(), vekNone);
  EXPECT_EQ(request->FileSize(), MaxShareFileSize);
  EXPECT_EQ(request->ShareFileName(), "limit.bin");
}

// A FIFO where the file was (made after the check, say) is refused at once: opening it must not
// wait for a writer that never comes.
TEST(TVLShareRequest, AFIFOInPlaceOfTheFileIsRefusedWithoutWaiting) {
  const TTempFolder folder;
  const std::string pipe = folder.Path + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(TVLShareRequest::IsWorthCompressing(pipe));  // no extension: the content decides
  TTestMainLoop loop;
  const auto request = TVLShareRequest::Create(OfflineHost(loop), pipe);
  EXPECT_EQ(request->Check(), vekInvalidFile);
  EXPECT_EQ(request->Prepare(), vekInvalidFile);
}

TEST(TVLShareRequest, SmallFilesAreNeverCompressed) {
  const TTempFolder folder;
  TTestMainLoop loop;
  const auto request = TVLShareRequest::Create(OfflineHost(loop), folder.File("small.json", std::string(150, ' ')));
  ASSERT_EQ(request->Check(), vekNone);
  ASSERT_EQ(request->Prepare(), vekNone);
  EXPECT_FLOAT_EQ(request->PrepareWeight(), 0.01f);
  EXPECT_FLOAT_EQ(request->PrepareProgress(), 1.0f);
  EXPECT_TRUE(request->File_().Recipe.empty());
}

TEST(TVLShareRequest, LeftoverCopiesAreRemovedAtStart) {
  const TTempFolder folder;
  TVLShareRequest::RemoveLeftoverCopies();
  EXPECT_FALSE(fs::exists(folder.Path + "/.uploads")) << "no folder is made for nothing";
  const std::string copies = TVLShareRequest::TemporaryFolder();
  ASSERT_EQ(copies, folder.Path + "/.uploads/");
  EXPECT_EQ(fs::status(copies).permissions() & fs::perms::all, fs::perms::owner_all);
  std::ofstream(copies + "share-Ab12Cd") << "left by an ended process";
  std::ofstream(copies + "other") << "not ours";
  TVLShareRequest::RemoveLeftoverCopies();
  EXPECT_FALSE(fs::exists(copies + "share-Ab12Cd"));
  EXPECT_TRUE(fs::exists(copies + "other"));
}

// What a recording provider saw; it outlives the provider, which the upload frees.
struct TRecord {
  std::weak_ptr<TVLShareRequest> Request;
  std::atomic<int> Running{0};
  std::atomic<int> MaxRunning{0};
  std::atomic<int64_t> MaxHeld{0};
  std::atomic<int> Stores{0};
};

void RaiseTo(auto& peak, auto value) {
  auto seen = peak.load();
  while (value > seen && !peak.compare_exchange_weak(seen, value)) {
  }
}

// Stores nothing and counts what it is given; reads the request's held bytes at every store.
class TRecordingProvider final : public TVLProvider {
 public:
  explicit TRecordingProvider(std::shared_ptr<TRecord> record) : m_record(std::move(record)) {}
  TVLErrorKind Upload(std::string_view, std::string_view) override {
    RaiseTo(m_record->MaxRunning, ++m_record->Running);
    if (const auto request = m_record->Request.lock()) RaiseTo(m_record->MaxHeld, request->HeldPartBytes());
    ++m_record->Stores;
    --m_record->Running;
    return vekNone;
  }
  TVLErrorKind Download(std::string_view, std::string&) override { return vekFileNotFound; }
  TVLErrorKind Delete(std::string_view) override { return vekNone; }
  void GetFileURL(std::string& url, std::string_view name) override { url = "memory:" + std::string(name); }

 private:
  std::shared_ptr<TRecord> m_record;
};

bool Ended(const TVLShareRequest& request) {
  return (request.Share().State() == vssStoped || request.Share().State() == vssFinished) &&
         TVLShareRequest::RunningUploads() == 0;
}

// A large sparse file goes up part by part: never more than four parts and their ciphertexts
// are held at once.
TEST(TVLShareRequest, LargeFileIsNeverHeldWhole) {
  const TTempFolder folder;
  TTestMainLoop loop;
  const int64_t size = 60000000;
  const std::string path = folder.Sparse("large.zip", size);
  const auto parts = std::make_shared<TRecord>();
  const auto history = std::make_shared<TRecord>();
  IECPrivateKeyParameters accountKey;
  TCrypto::GeneratePrivateKey(accountKey);
  const auto host = std::make_shared<TTestShareHost>(
      loop.Call(), [parts] { return std::make_unique<TRecordingProvider>(parts); },
      std::make_shared<TRecordingProvider>(history), TCrypto::PublicKeyOf(accountKey));
  const auto request = TVLShareRequest::Create(host, path);
  parts->Request = request;
  StartShareThread(request);
  ASSERT_TRUE(loop.RunUntil([&] { return Ended(*request); }));
  ASSERT_EQ(request->Share().State(), vssFinished) << GetErrorKindName(request->Share().Error());
  const int64_t partSize = SharePartSize(size);
  ASSERT_EQ(request->File_().PartCount(), 50);
  EXPECT_GE(parts->Stores.load(), 50 + 3) << "the parts and the manifest before, after part 0 and at the end";
  EXPECT_LE(parts->MaxRunning.load(), PartThreadCount);
  const int64_t cipherSize = partSize + 16 + 16;
  EXPECT_GT(request->PeakHeldPartBytes(), 0);
  EXPECT_LE(request->PeakHeldPartBytes(), PartThreadCount * (partSize + cipherSize));
  EXPECT_GT(parts->MaxHeld.load(), 0);
  EXPECT_LE(parts->MaxHeld.load(), PartThreadCount * (partSize + cipherSize));
  EXPECT_EQ(request->HeldPartBytes(), 0);
  EXPECT_EQ(history->Stores.load(), 1) << "the history record";
  EXPECT_TRUE(request->File_().Recipe.empty());
  EXPECT_FLOAT_EQ(request->PrepareWeight(), 0.01f);
}

// The pipeline against the loopback Gaia hub, with a stand-in for the manager.
class ShareRequestHubTest : public test::HubStandInTest {
 protected:
  void SetUp() override {
    HubConfig("info=normal");
    TCrypto::GeneratePrivateKey(m_accountKey);
    auto* hub = new TGaiaHub();
    hub->SetPrivateKey(m_accountKey);
    hub->SetHost(Origin());
    auto account = std::make_shared<TVLGaiaProvider>(hub, true);
    ASSERT_TRUE(hub->Connect());
    m_account = account;
    const std::string origin = Origin();
    m_host = std::make_shared<TTestShareHost>(
        m_loop.Call(),
        [origin]() -> std::unique_ptr<TVLProvider> {
          IECPrivateKeyParameters key;
          TCrypto::GeneratePrivateKey(key);
          auto* own = new TGaiaHub();
          own->SetPrivateKey(key);
          own->SetHost(origin);
          return std::make_unique<TVLGaiaProvider>(own, true);
        },
        m_account, TCrypto::PublicKeyOf(m_accountKey));
  }
  void TearDown() override { EXPECT_TRUE(m_loop.RunUntil([] { return TVLShareRequest::RunningUploads() == 0; })); }

  // Uploads path to its end; the pauses of its provider are counted, not waited.
  std::shared_ptr<TVLShareRequest> Upload(const std::string& path) {
    auto request = TVLShareRequest::Create(m_host, path);
    request->Sleep = [this](std::chrono::milliseconds) { ++m_pauses; };
    StartShareThread(request);
    EXPECT_TRUE(m_loop.RunUntil([&] { return Ended(*request); }));
    return request;
  }

  // The Node decoder's view of the upload, checked against the file.
  std::map<std::string, std::string> Decode(const TVLShareRequest& request, int& status) {
    return test::RunShareDecoder(
        {"share", Origin(), TCrypto::PrivateKeyToHex(m_accountKey), request.HistoryFileName(), request.FileName()},
        status);
  }

  const std::vector<TChange>& Changes() const { return m_host->Changes; }
  std::vector<TChange> Stops() const {
    std::vector<TChange> stops;
    for (const TChange& change : Changes())
      if (change.State == vssStoped) stops.push_back(change);
    return stops;
  }

  TTempFolder m_folder;
  TTestMainLoop m_loop;
  IECPrivateKeyParameters m_accountKey;
  std::shared_ptr<TVLProvider> m_account;
  std::shared_ptr<TTestShareHost> m_host;
  std::atomic<int> m_pauses{0};
};

TEST_F(ShareRequestHubTest, UploadDecodesWithNode) {
  const std::string path = m_folder.File("Config.json", RandomJSON(2500000, 7));
  std::vector<std::string> copies;
  m_host->OnChange = [&](TVLShareRequest& request) {
    if (request.Share().State() != vssRunning || !copies.empty()) return;
    for (const auto& entry : fs::directory_iterator(TVLShareRequest::TemporaryFolder()))
      copies.push_back(entry.path().filename().string() + " " +
                       std::to_string(static_cast<int>(entry.status().permissions() & fs::perms::all)));
  };
  const auto request = Upload(path);
  ASSERT_EQ(request->Share().State(), vssFinished) << GetErrorKindName(request->Share().Error());
  EXPECT_EQ(request->File_().Recipe, std::vector<std::string>{"deflateRaw"});
  EXPECT_GE(request->File_().PartCount(), 3);
  EXPECT_FLOAT_EQ(request->PrepareWeight(), 0.1f);
  EXPECT_FLOAT_EQ(request->PrepareProgress(), 1.0f);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].rfind("share-", 0), 0u);
  EXPECT_EQ(copies[0].substr(copies[0].find(' ') + 1), std::to_string(0600)) << copies[0];
  EXPECT_TRUE(fs::is_empty(TVLShareRequest::TemporaryFolder())) << "the copy goes when the upload ends";
  EXPECT_EQ(m_pauses.load(), 0);

  int status = -1;
  auto decoded = Decode(*request, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(decoded["match"], "1");
  EXPECT_EQ(decoded["FN"], request->Share().FileName());
  EXPECT_EQ(decoded["name"], "Config.json");
  EXPECT_EQ(decoded["recipe"], "deflateRaw");
  EXPECT_EQ(decoded["parts"], std::to_string(request->File_().PartCount()));
  const std::string& history = request->HistoryFileName();
  EXPECT_EQ(history.substr(0, 9), "0A1B2C3D_");
  EXPECT_EQ(history.substr(9), std::to_string(std::stoll(history.substr(9))));

  // Initializing, checking, checked, preparing (and its progress), running, the parts, finished.
  ASSERT_FALSE(Changes().empty());
  const std::vector<TVLShareState> start = {vssInitializing, vssChecking, vssChecked, vssPreparing};
  for (size_t i = 0; i < start.size(); ++i) EXPECT_EQ(Changes()[i].State, start[i]) << i;
  EXPECT_EQ(Changes().back().State, vssFinished);
  EXPECT_EQ(Changes().back().Uploaded, request->File_().PartCount());
  EXPECT_TRUE(Stops().empty());
  EXPECT_NE(request->FinishTime(), std::chrono::system_clock::time_point());
}

// A file that does not shrink goes up as it is, and the manifest then names no recipe.
TEST_F(ShareRequestHubTest, IncompressibleJSONGoesUpAsItIs) {
  const auto request = Upload(m_folder.File("random.json", RandomBytes(700000, 3)));
  ASSERT_EQ(request->Share().State(), vssFinished);
  EXPECT_TRUE(request->File_().Recipe.empty());
  EXPECT_EQ(request->File_().PartCount(), 2);
  int status = -1;
  auto decoded = Decode(*request, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(decoded["recipe"], "");
  EXPECT_EQ(decoded["match"], "1");
}

// Nothing in the program asks for a short link; when asked, it is made before the parts go up.
TEST_F(ShareRequestHubTest, ShortLinkWhenEnabled) {
  auto request = TVLShareRequest::Create(m_host, m_folder.File("short.bin", RandomBytes(1000, 10)));
  request->EnableShortLinkGeneration = true;
  StartShareThread(request);
  ASSERT_TRUE(m_loop.RunUntil([&] { return Ended(*request); }));
  ASSERT_EQ(request->Share().State(), vssFinished);
  EXPECT_EQ(request->ShortPass().size(), 10u);
  const auto key = TCrypto::PrivateKeyFromHex(request->ShortPrivateKey());
  EXPECT_EQ(request->Share().ShortURL(), request->ShortPass() + TCrypto::AddressOf(TCrypto::PublicKeyOf(key)));
  int status = -1;
  auto link = test::RunShareDecoder({"link", m_host->ShortenedLink}, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(link["FN"], request->Share().FileName());
  EXPECT_EQ(link["KY"], request->Share().Key());
}

TEST_F(ShareRequestHubTest, AtMostFourPartUploadsAtOnce) {
  HubConfig("delayMs=100");
  const auto request = Upload(m_folder.File("parts.bin", RandomBytes(12 * 524288, 4)));
  ASSERT_EQ(request->Share().State(), vssFinished);
  const int running = HubStats().MaxRunning;
  EXPECT_LE(running, PartThreadCount);
  EXPECT_GT(running, 1) << "the parts go up side by side";
}

TEST_F(ShareRequestHubTest, RefusedAuthorisationStopsAtOnce) {
  // Stored names in turn: the manifest, part 0, then the pool's first part.
  HubFailNth(3, 401, 1000);
  const auto request = Upload(m_folder.File("parts.bin", RandomBytes(6 * 524288, 5)));
  EXPECT_EQ(request->Share().State(), vssStoped);
  EXPECT_EQ(request->Share().Error(), vekFailedAuthentication);
  ASSERT_EQ(Stops().size(), 1u) << "the error is reported once";
  EXPECT_EQ(Stops()[0].Error, vekFailedAuthentication);
  EXPECT_EQ(m_pauses.load(), 0);
  EXPECT_TRUE(fs::is_empty(TVLShareRequest::TemporaryFolder()));
}

// The part that keeps getting 503 gives up after its tries (pauses injected); the parts not yet
// begun never begin, so the upload ends long before the slow hub could take them all.
TEST_F(ShareRequestHubTest, UnavailablePartStopsTheOthers) {
  HubConfig("delayMs=1000");
  HubFailNth(3, 503, 100000);
  const int parts = 24;
  const auto request = Upload(m_folder.File("parts.bin", RandomBytes(parts * 524288, 6)));
  EXPECT_EQ(request->Share().Error(), vekTemporarilyUnavailable);
  ASSERT_EQ(Stops().size(), 1u) << "the error is reported once";
  EXPECT_EQ(m_pauses.load(), MaxUploadTries);
  // The manifest, part 0 and what was on its way when the part gave up; had the others gone
  // on, the hub would hold the manifest and every part but the failing one.
  EXPECT_LT(HubStats().Stored, parts) << "parts went on after the failure";
}

// An unexpected failure inside the part phase ends the upload with vekUnknown instead of leaving
// it running for ever.
TEST_F(ShareRequestHubTest, UnexpectedFailureEndsWithUnknown) {
  m_host->OnChange = [this](TVLShareRequest& request) {
    if (request.Share().State() == vssRunning) m_host->ThrowInEncrypt = true;
  };
  const auto request = Upload(m_folder.File("parts.bin", RandomBytes(3 * 524288, 8)));
  EXPECT_EQ(request->Share().State(), vssStoped);
  EXPECT_EQ(request->Share().Error(), vekUnknown);
  EXPECT_EQ(Stops().size(), 1u);
}

TEST_F(ShareRequestHubTest, HistoryNamesNeverRepeat) {
  // Both uploads read the same second; the later one takes the next.
  auto clock = std::make_shared<std::atomic<int64_t>>(std::time(nullptr) + 100000);
  std::vector<std::shared_ptr<TVLShareRequest>> requests;
  for (int i = 0; i < 2; ++i) {
    auto request = TVLShareRequest::Create(m_host, m_folder.File("f" + std::to_string(i) + ".bin", RandomBytes(1000, i)));
    request->Clock = [clock] { return clock->load(); };
    requests.push_back(request);
  }
  for (const auto& request : requests) StartShareThread(request);
  ASSERT_TRUE(m_loop.RunUntil([&] { return Ended(*requests[0]) && Ended(*requests[1]); }));
  ASSERT_EQ(requests[0]->Share().State(), vssFinished);
  ASSERT_EQ(requests[1]->Share().State(), vssFinished);
  EXPECT_NE(requests[0]->HistoryFileName(), requests[1]->HistoryFileName());
  for (const auto& request : requests) {
    int status = -1;
    EXPECT_EQ(Decode(*request, status)["match"], "1");
    EXPECT_EQ(status, 0);
  }
}

// The clock was set back after an upload: the next one does not wait for the clock to pass the
// second the first one used, and its name still comes after it. The second upload runs on the
// real clock with the provider's own pauses, as in the program.
TEST_F(ShareRequestHubTest, HistoryNameAfterTheClockWentBack) {
  auto ahead = TVLShareRequest::Create(m_host, m_folder.File("ahead.bin", RandomBytes(1000, 20)));
  const int64_t aheadSecond = std::time(nullptr) + 200000;
  ahead->Clock = [aheadSecond] { return aheadSecond; };
  StartShareThread(ahead);
  ASSERT_TRUE(m_loop.RunUntil([&] { return Ended(*ahead); }));
  ASSERT_EQ(ahead->Share().State(), vssFinished);

  auto now = TVLShareRequest::Create(m_host, m_folder.File("now.bin", RandomBytes(1000, 21)));
  StartShareThread(now);
  ASSERT_TRUE(m_loop.RunUntil([&] { return Ended(*now); }, std::chrono::seconds(60))) << "waited for the clock";
  ASSERT_EQ(now->Share().State(), vssFinished) << GetErrorKindName(now->Share().Error());
  const auto second = [](const TVLShareRequest& request) {
    return std::stoll(request.HistoryFileName().substr(request.HistoryFileName().find('_') + 1));
  };
  EXPECT_GE(second(*ahead), aheadSecond);
  EXPECT_GT(second(*now), second(*ahead));
  int status = -1;
  EXPECT_EQ(Decode(*now, status)["match"], "1");
  EXPECT_EQ(status, 0);

  // Three at once on a clock that stands still: three names, none waits.
  std::vector<std::shared_ptr<TVLShareRequest>> requests;
  for (int i = 0; i < 3; ++i) {
    auto request = TVLShareRequest::Create(m_host, m_folder.File("s" + std::to_string(i) + ".bin", RandomBytes(1000, 22 + i)));
    request->Clock = [aheadSecond] { return aheadSecond; };
    requests.push_back(request);
  }
  for (const auto& request : requests) StartShareThread(request);
  ASSERT_TRUE(m_loop.RunUntil([&] { return std::all_of(requests.begin(), requests.end(), [](const auto& r) { return Ended(*r); }); },
                              std::chrono::seconds(60)));
  std::set<std::string> names;
  for (const auto& request : requests) {
    EXPECT_EQ(request->Share().State(), vssFinished);
    EXPECT_GT(second(*request), second(*now));
    names.insert(request->HistoryFileName());
  }
  EXPECT_EQ(names.size(), 3u);
}

// Another app of the user revoked the account bucket's tokens after the account was connected:
// the history record still goes up.
TEST_F(ShareRequestHubTest, RevokedAccountBucketStillTakesTheHistory) {
  const TGaiaHub& account = dynamic_cast<TVLGaiaProvider&>(*m_account).Hub();
  const int64_t connected = std::time(nullptr);
  // The revocation comes a second after the account's token was made (a pause, not a measure).
  while (std::time(nullptr) == connected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(HubRevokeAll(account, std::time(nullptr)), 202);
  const auto request = Upload(m_folder.File("after.bin", RandomBytes(1000, 30)));
  ASSERT_EQ(request->Share().State(), vssFinished) << GetErrorKindName(request->Share().Error());
  int status = -1;
  EXPECT_EQ(Decode(*request, status)["match"], "1");
  EXPECT_EQ(status, 0);
}

// A 503 to the first attempt of the manifest and of the history record is tried again.
TEST_F(ShareRequestHubTest, UnavailableManifestAndHistoryAreTriedAgain) {
  // Stored names in turn for one part: the manifest, the part, the history record.
  HubFailNth(1, 503, 1);
  HubFailNth(3, 503, 1);
  const auto request = Upload(m_folder.File("one.bin", RandomBytes(1000, 31)));
  ASSERT_EQ(request->Share().State(), vssFinished) << GetErrorKindName(request->Share().Error());
  EXPECT_EQ(m_pauses.load(), 1) << "the manifest's; the history's pause is the account provider's";
  EXPECT_EQ(HubStats(request->HistoryFileName()).Attempts, 2);
  int status = -1;
  EXPECT_EQ(Decode(*request, status)["match"], "1");
  EXPECT_EQ(status, 0);
}

// A file of a few parts is cut into parts of 524,288 bytes; the upload's own hub takes the
// account hub's read prefix and challenge, so no hub information is asked for.
TEST_F(ShareRequestHubTest, FewPartsOfTheSmallPartSizeAndNoHubInformation) {
  const int infoRequests = HubStats().InfoRequests;
  const auto request = Upload(m_folder.File("few.bin", RandomBytes(1300000, 32)));
  ASSERT_EQ(request->Share().State(), vssFinished) << GetErrorKindName(request->Share().Error());
  EXPECT_EQ(HubStats().InfoRequests, infoRequests);
  EXPECT_EQ(request->File_().PartSize, 524288);
  int status = -1;
  auto decoded = Decode(*request, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(decoded["partSize"], "524288");
  EXPECT_EQ(decoded["parts"], "3");
  EXPECT_EQ(decoded["size"], "1300000");
  EXPECT_EQ(decoded["match"], "1");
}

// The part threads refresh the manifest at most once in more than a second and never two at
// once: counted at a hub that takes 100 ms per store, while four threads store 40 parts.
TEST_F(ShareRequestHubTest, ManifestRefreshIsThrottled) {
  HubConfig("delayMs=100");
  const auto start = std::chrono::steady_clock::now();
  const auto request = Upload(m_folder.File("many.bin", RandomBytes(40 * 524288, 33)));
  const auto elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(request->Share().State(), vssFinished) << GetErrorKindName(request->Share().Error());
  const std::string& url = request->Share().FileName();
  const test::THubStats manifest = HubStats(url.substr(url.rfind('/') + 1));
  EXPECT_EQ(manifest.Conflicts, 0) << "two refreshes at once";
  // Before the parts, after part 0, and at the end; refreshes more than 1,000 ms apart fit
  // elapsedMs / 1000 more times into the upload.
  EXPECT_GE(manifest.Attempts, 3);
  EXPECT_LE(manifest.Attempts, 3 + elapsedMs / 1000) << elapsedMs << " ms";
}

// Two parts fail: one keeps getting 503, one is refused. The one retrying stops at its next
// attempt once the refusal has stopped the request, instead of trying on.
TEST_F(ShareRequestHubTest, RetryingPartStopsWhenAnotherFails) {
  // Stored names in turn: the manifest, part 0, then the pool's parts.
  HubFailNth(3, 503, 100000);
  HubFailNth(4, 401, 1000);
  auto request = TVLShareRequest::Create(m_host, m_folder.File("two.bin", RandomBytes(8 * 524288, 34)));
  const std::weak_ptr<TVLShareRequest> weak = request;
  // A pause lasts until the request has stopped (with a guard against a hang).
  request->Sleep = [this, weak](std::chrono::milliseconds) {
    ++m_pauses;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (auto r = weak.lock(); r && !r->IsStopped() && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  StartShareThread(request);
  ASSERT_TRUE(m_loop.RunUntil([&] { return Ended(*request); }));
  EXPECT_EQ(request->Share().Error(), vekFailedAuthentication);
  EXPECT_LE(m_pauses.load(), 1) << "the 503 part went on trying";
  EXPECT_EQ(Stops().size(), 1u);
}

// Shut-down during an upload: the main thread takes no more calls; the upload ends on its own
// without waiting for one and without a further report.
TEST_F(ShareRequestHubTest, ShutDownDuringUpload) {
  HubConfig("delayMs=200");
  auto request = TVLShareRequest::Create(m_host, m_folder.File("parts.bin", RandomBytes(8 * 524288, 9)));
  StartShareThread(request);
  ASSERT_TRUE(m_loop.RunUntil([&] { return request->Share().State() == vssRunning; }));
  m_loop.Close();
  const size_t changes = Changes().size();
  ASSERT_TRUE(m_loop.RunUntil([] { return TVLShareRequest::RunningUploads() == 0; }));
  EXPECT_EQ(Changes().size(), changes);
  EXPECT_LT(request->File_().UploadedPartCount(), 8);
  EXPECT_TRUE(fs::is_empty(TVLShareRequest::TemporaryFolder()));
}

}  // namespace
}  // namespace kv
