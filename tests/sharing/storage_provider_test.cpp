#include "sharing/storage_provider.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "sharing/sharing_settings.h"
#include "tests/sharing/hub_standin.h"

namespace kv {
namespace {

using std::chrono::milliseconds;

// Answers its scripted results in turn, the last one for ever after.
class TScriptedProvider final : public TVLProvider {
 public:
  explicit TScriptedProvider(std::vector<TVLErrorKind> results) : m_results(std::move(results)) {
    // Every pause UploadWithRetry asks for is recorded here, not slept, so the table tests finish
    // at once and can count the pauses.
    Sleep = [this](milliseconds pause) { Pauses.push_back(pause); };
  }
  TVLErrorKind Upload(std::string_view, std::string_view) override {
    // Attempts indexes the script, and the clamp repeats the last entry. For example, with
    // {vekUnknown, vekUnknown, vekNone}, attempts 0, 1 and 2 return those three results, and any
    // later attempt returns vekNone.
    return m_results[std::min(static_cast<size_t>(Attempts++), m_results.size() - 1)];
  }
  TVLErrorKind Download(std::string_view, std::string&) override { return vekUnknown; }
  TVLErrorKind Delete(std::string_view) override { return vekUnknown; }
  void GetFileURL(std::string& url, std::string_view) override { url.clear(); }

  // Counted by Upload; the abort tests below read it to decide when to stop.
  int Attempts = 0;
  std::vector<milliseconds> Pauses;

 private:
  std::vector<TVLErrorKind> m_results;
};

TEST(UploadWithRetryTest, StopRules) {
  struct TCase {
    const char* Name;
    std::vector<TVLErrorKind> Results;
    int32_t MaxTries;
    // The abort test is checked after each attempt. With AbortAfter 2 and {vekUnknown, vekNone},
    // the second attempt succeeds and the retries end there with vekNone.
    int AbortAfter;  // attempts after which the abort test turns true; 0: no abort test
    TVLErrorKind Result;
    int Attempts;
    size_t Pauses;
  };
  // Authentication and invalid-name failures end at once. Unavailable pauses after every attempt,
  // including the last: five tries give five pauses. Not-found and unknown are retried with no
  // pause. An abort returns whatever the attempt just made gave.
  const TCase cases[] = {
      {"refused authorisation stops at once", {vekFailedAuthentication}, 5, 0, vekFailedAuthentication, 1, 0},
      {"invalid name stops at once", {vekInvalidName}, 5, 0, vekInvalidName, 1, 0},
      {"unavailable: every try and a pause after each", {vekTemporarilyUnavailable}, 5, 0,
       vekTemporarilyUnavailable, 5, 5},
      {"not found: every try, no pause", {vekFileNotFound}, 5, 0, vekFileNotFound, 5, 0},
      {"unknown, then success", {vekUnknown, vekUnknown, vekNone}, 5, 0, vekNone, 3, 0},
      {"unavailable, then success", {vekTemporarilyUnavailable, vekNone}, 5, 0, vekNone, 2, 1},
      {"one try only", {vekUnknown}, 1, 0, vekUnknown, 1, 0},
      {"abort returns even a success", {vekUnknown, vekNone}, 5, 2, vekNone, 2, 0},
      {"abort returns the failure just made, unpaused", {vekTemporarilyUnavailable}, 5, 2,
       vekTemporarilyUnavailable, 2, 1},
      {"abort on the first attempt", {vekFailedAuthentication}, 5, 1, vekFailedAuthentication, 1, 0},
  };
  for (const TCase& c : cases) {
    TScriptedProvider provider(c.Results);
    TVLProvider::TAbort abort;
    // The lambda captures provider by reference and reads the Attempts value that Upload has just
    // raised.
    if (c.AbortAfter) abort = [&] { return provider.Attempts >= c.AbortAfter; };
    EXPECT_EQ(provider.UploadWithRetry("n", "d", c.MaxTries, abort), c.Result) << c.Name;
    EXPECT_EQ(provider.Attempts, c.Attempts) << c.Name;
    EXPECT_EQ(provider.Pauses.size(), c.Pauses) << c.Name;
    // Each pause asked for is one second.
    for (const milliseconds pause : provider.Pauses) EXPECT_EQ(pause, milliseconds(1000)) << c.Name;
  }
}

// Without a test's recorder the pause is real, and looked through: an abort test that turns
// true during it, or a cancel, ends the retries with the attempt just made, and no more follow.
TEST(UploadWithRetryTest, ThePauseEndsWhenTheUploadIsStopped) {
  {
    TScriptedProvider provider({vekTemporarilyUnavailable});
    // With no recorder the pause is real. The third call of the abort test comes during that
    // one-second pause, so only one attempt is made.
    provider.Sleep = nullptr;
    int looks = 0;
    // False after the attempt, true at a later look, within the pause.
    EXPECT_EQ(provider.UploadWithRetry("n", "d", 5, [&] { return ++looks >= 3; }), vekTemporarilyUnavailable);
    EXPECT_EQ(provider.Attempts, 1);
  }
  {
    TScriptedProvider provider({vekTemporarilyUnavailable});
    provider.Sleep = nullptr;
    auto cancellation = std::make_shared<TCancellation>();
    provider.SetCancellation(cancellation);
    // The cancel 300 ms in lands inside the first real one-second pause.
    auto result = std::async(std::launch::async, [&] { return provider.UploadWithRetry("n", "d", MaxUploadTries); });
    std::this_thread::sleep_for(milliseconds(300));
    cancellation->Cancel();
    // 180 attempts a second apart would take three minutes.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), vekTemporarilyUnavailable);
    EXPECT_LT(provider.Attempts, 10);
    // Cancelled already: the one attempt made is the last.
    TScriptedProvider after({vekTemporarilyUnavailable});
    after.SetCancellation(cancellation);
    EXPECT_EQ(after.UploadWithRetry("n", "d", 5), vekTemporarilyUnavailable);
    EXPECT_EQ(after.Attempts, 1);
    EXPECT_TRUE(after.Pauses.empty());
  }
}

class GaiaProviderTest : public test::HubStandInTest {
 protected:
  void SetUp() override { HubConfig(""); }

  // A provider owning a connected hub for a fresh key; its pauses are recorded, not slept.
  std::unique_ptr<TVLGaiaProvider> Provider(const std::string& host, bool connect = true) {
    IECPrivateKeyParameters key;
    // A fresh key each time, so every provider gets its own hub address.
    TCrypto::GeneratePrivateKey(key);
    auto provider = TVLGaiaProvider::Create(host, key);
    EXPECT_TRUE(provider->OwnsHub());
    EXPECT_EQ(provider->Hub().PrivateKey(), key);
    if (connect) {
      // Skipped for the unauthorised case, which uploads through a hub that never connected.
      EXPECT_TRUE(provider->Hub().Connect());
    }
    // Counts pauses instead of sleeping. The counter is atomic because the multi-threaded test
    // pauses from four threads.
    provider->Sleep = [this](milliseconds) { ++m_pauses; };
    return provider;
  }

  std::atomic<int> m_pauses = 0;
};

TEST_F(GaiaProviderTest, HubAnswersAreRetriedByTheirKind) {
  struct TCase {
    const char* Name;
    int Injected;  // status of the first Count answers
    int Count;
    bool Connected;
    TVLErrorKind Result;
    int Attempts;
    int Pauses;
  };
  // 409 is retried without a pause and 503 with one. 500 is reported as temporarily unavailable,
  // with a pause after each of the 4 tries. 404 is retried without pausing. An unconnected hub
  // fails authentication after a single request.
  const TCase cases[] = {
      {"conflict_twice", 409, 2, true, vekNone, 3, 0},
      {"unavailable_twice", 503, 2, true, vekNone, 3, 2},
      {"server_error_always", 500, 10, true, vekTemporarilyUnavailable, 4, 4},
      {"missing_always", 404, 10, true, vekFileNotFound, 4, 0},
      {"unauthorised", 0, 0, false, vekFailedAuthentication, 1, 0},
  };
  for (const TCase& c : cases) {
    m_pauses = 0;
    const auto provider = Provider(Origin(), c.Connected);
    // The case name is also the object name, so each case's injected answers and stats stay
    // separate.
    if (c.Count) HubFail(c.Name, c.Injected, c.Count);
    EXPECT_EQ(provider->UploadWithRetry(c.Name, "bytes", 4), c.Result) << c.Name;
    EXPECT_EQ(HubStats(c.Name).Attempts, c.Attempts) << c.Name;
    EXPECT_EQ(m_pauses, c.Pauses) << c.Name;
  }
}

TEST_F(GaiaProviderTest, TooLargeIsRetriedAtOnceUpToTheLimit) {
  HubConfig("megabytes=0.00001");  // about 10 bytes
  const auto provider = Provider(Origin());
  // The hub's 413 comes back as vekUnknown, and all 3 tries are made back to back.
  EXPECT_EQ(provider->UploadWithRetry("big", std::string(100, 'x'), 3), vekUnknown);
  const test::THubStats stats = HubStats("big");
  EXPECT_EQ(stats.Attempts, 3);
  EXPECT_EQ(stats.Status, 413);
  EXPECT_EQ(m_pauses, 0);
}

TEST_F(GaiaProviderTest, ClosedPortIsTemporarilyUnavailableWithAPauseAfterEachAttempt) {
  const test::TClosedPort closed;
  const std::string host = "http://127.0.0.1:" + std::to_string(closed.Port);
  // Connect is skipped because it needs a host that answers. ConnectWith gives the hub a read URL
  // and challenge instead.
  const auto provider = Provider(host, false);
  provider->Hub().ConnectWith(host + "/read", "challenge");
  EXPECT_EQ(provider->UploadWithRetry("part", "bytes", 3), vekTemporarilyUnavailable);
  // Refused connections count as unavailable, with a pause after each of the 3 attempts.
  EXPECT_EQ(m_pauses, 3);
}

// A hub that drips its answer to a part holds each attempt only until the request's deadline:
// the attempt counts as no answer and is followed by the pause, and the next one stores it.
TEST_F(GaiaProviderTest, DrippingStoreIsNoAnswerAndRetriedAfterAPause) {
  // Each dripped attempt gives up at this 2-second deadline, not after the whole drip.
  const test::TRequestDeadline deadline(2000);
  const auto provider = Provider(Origin());
  // Only the first two requests whose path matches /dripped_part are dripped.
  Control("/drip-config?match=/dripped_part&count=2");
  EXPECT_EQ(provider->UploadWithRetry("dripped_part", "bytes", 10), vekNone);
  EXPECT_EQ(Control("/drip-stats"), R"({"dripped":2})");
  EXPECT_EQ(HubStats("dripped_part").Attempts, 1) << "the dripped attempts never reach the store";
  // One pause follows each of the two dripped attempts.
  EXPECT_EQ(m_pauses, 2);
}

// A hub answering 500 is retried a second apart; a cancel in the middle ends the retries at
// once, with the failure, and the hub hears nothing more of the upload. The provider's hub runs
// under the same cancellation.
TEST_F(GaiaProviderTest, CancellingEndsTheRetriesAtOnce) {
  const auto provider = Provider(Origin());
  provider->Sleep = nullptr;  // the real pauses
  auto cancellation = std::make_shared<TCancellation>();
  provider->SetCancellation(cancellation);
  EXPECT_EQ(provider->Cancellation(), cancellation);
  EXPECT_EQ(provider->Hub().Cancellation(), cancellation);
  // 1000 failures outlast any run, so only the cancel can end the retries.
  HubFail("retried", 500, 1000);
  auto result = std::async(std::launch::async,
                           [&] { return provider->UploadWithRetry("retried", "bytes", MaxUploadTries); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits for a second attempt, so the cancel comes while retries are under way and not before the
  // first request.
  while (HubStats("retried").Attempts < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(20));
  ASSERT_GE(HubStats("retried").Attempts, 2);
  cancellation->Cancel();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), vekTemporarilyUnavailable);
  const int attempts = HubStats("retried").Attempts;
  std::this_thread::sleep_for(milliseconds(1500));  // longer than the pause between attempts
  EXPECT_EQ(HubStats("retried").Attempts, attempts);
}

TEST_F(GaiaProviderTest, DownloadDeleteAndURL) {
  const auto provider = Provider(Origin());
  // A single Upload, without retries, to seed the object.
  ASSERT_EQ(provider->Upload("stored", "content"), vekNone);
  std::string data = "stale";
  EXPECT_EQ(provider->Download("stored", data), vekNone);
  EXPECT_EQ(data, "content");
  EXPECT_EQ(provider->Download("absent", data), vekFileNotFound);

  std::string url;
  provider->GetFileURL(url, "stored");
  // Read URLs take the form origin/read/<hub address>/<name>.
  EXPECT_EQ(url, Origin() + "/read/" + provider->Hub().Address() + "/stored");

  // Delete sends nothing: the stand-in's last recorded request stays the one made here.
  Control("/status/204");
  // Delete on this provider returns vekInvalidFile.
  EXPECT_EQ(provider->Delete("stored"), vekInvalidFile);
  EXPECT_NE(Control("/last-request").find("/status/204"), std::string::npos);
}

TEST_F(GaiaProviderTest, PartsUploadFromSeveralThreadsThroughOneProvider) {
  // The 20 ms delay keeps stores open long enough to overlap.
  HubConfig("delayMs=20");
  const auto provider = Provider(Origin());
  std::vector<TVLErrorKind> results(8, vekUnknown);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < 4; ++i) {
    // Thread i takes parts i and i+4, so no two threads write the same results slot.
    threads.emplace_back([&, i] {
      for (size_t j = i; j < results.size(); j += 4)
        results[j] = provider->UploadWithRetry("part_" + std::to_string(j), "part " + std::to_string(j), 3);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t j = 0; j < results.size(); ++j) {
    EXPECT_EQ(results[j], vekNone) << j;
    std::string data;
    EXPECT_EQ(provider->Download("part_" + std::to_string(j), data), vekNone);
    EXPECT_EQ(data, "part " + std::to_string(j));
  }
  const int running = HubStats().MaxRunning;
  EXPECT_GE(running, 1);
  // Four threads can hold at most four stores at once.
  EXPECT_LE(running, 4);
  std::printf("stores running at once, at most: %d\n", running);
}

class LocalProviderTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kv-local-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The provider puts its objects under UserConfigurationFolder, which is given a trailing slash
    // here.
    m_root = pattern;
    UserConfigurationFolder = m_root.string() + "/";
  }
  void TearDown() override {
    // Cleared so that no later test uses a folder that is about to be removed.
    UserConfigurationFolder.clear();
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the file in binary as raw bytes, so an embedded NUL survives. A missing file gives an
    // empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path m_root;
};

TEST_F(LocalProviderTest, ObjectsAreFilesOfTheStorageFolder) {
  // A named directory becomes a subfolder of Storage, and an empty one stores directly in Storage.
  const std::pair<std::string, std::filesystem::path> cases[] = {
      {"User", "Storage/User/abc"},
      {"", "Storage/abc"},
  };
  for (const auto& [directory, file] : cases) {
    TVLLocalProvider provider(directory);
    std::vector<milliseconds> waits;
    // After the first upload, exactly one 200 ms wait has been recorded.
    provider.Sleep = [&](milliseconds wait) { waits.push_back(wait); };
    EXPECT_EQ(provider.Directory(), directory);
    // The explicit length keeps the NUL byte, making a three-byte object.
    ASSERT_EQ(provider.Upload("abc", std::string("a\0b", 3)), vekNone) << directory;
    EXPECT_EQ(ReadFile(m_root / file), std::string("a\0b", 3)) << directory;
    EXPECT_EQ(waits, std::vector<milliseconds>{milliseconds(200)});
    // The new content replaces the file whole; no tail of the longer old object remains.
    ASSERT_EQ(provider.Upload("abc", "shorter"), vekNone);
    EXPECT_EQ(ReadFile(m_root / file), "shorter");

    std::string url;
    provider.GetFileURL(url, "abc");
    EXPECT_EQ(url, (m_root / file).string());
    std::string data = "stale";
    EXPECT_EQ(provider.Download("abc", data), vekNone);
    EXPECT_EQ(data, "shorter");
    EXPECT_EQ(provider.Delete("abc"), vekNone);
    EXPECT_FALSE(std::filesystem::exists(m_root / file));
    // A missing object leaves data empty, not stale. Deleting it a second time reports
    // vekFileNotFound.
    EXPECT_EQ(provider.Download("abc", data), vekFileNotFound);
    EXPECT_EQ(data, "");
    EXPECT_EQ(provider.Delete("abc"), vekFileNotFound);
  }
}

TEST_F(LocalProviderTest, NamesOutsideTheFolderAreRefused) {
  TVLLocalProvider provider("User");
  provider.Sleep = [](milliseconds) {};
  // Empty names, names with a separator, absolute paths and any name containing "..", even "a..b",
  // are refused by upload, download and delete alike.
  const char* names[] = {"", "../abc", "..", "sub/abc", "/tmp/abc", "a..b"};
  for (const char* name : names) {
    std::string data;
    EXPECT_EQ(provider.Upload(name, "x"), vekInvalidName) << name;
    EXPECT_EQ(provider.Download(name, data), vekInvalidName) << name;
    EXPECT_EQ(provider.Delete(name), vekInvalidName) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(m_root / "Storage/abc"));
  EXPECT_FALSE(std::filesystem::exists(m_root / "abc"));

  for (const char* directory : {"..", "a/b", "../up"}) {
    // The constructor refuses such directories by throwing, and "../up" creates no folder above
    // the root.
    EXPECT_THROW(TVLLocalProvider{directory}, VLException) << directory;
  }
  EXPECT_FALSE(std::filesystem::exists(m_root / "up"));
}

TEST_F(LocalProviderTest, FolderThatCannotBeMadeIsReported) {
  // A regular file named Storage stands where the folder must be made.
  std::ofstream(m_root / "Storage") << "a file where the folder belongs";
  try {
    TVLLocalProvider provider("User");
    FAIL() << "made a provider without its folder";
  } catch (const VLException& e) {
    // The message names the Storage path with its trailing slash.
    EXPECT_EQ(std::string(e.what()), "Impossible to create folder " + m_root.string() + "/Storage/");
  }
}

// A write that fails midway (here the file size limit) leaves the object stored before whole.
TEST_F(LocalProviderTest, AFailedUploadLeavesTheOldObjectWhole) {
  TVLLocalProvider provider("");
  provider.Sleep = [](milliseconds) {};
  ASSERT_EQ(provider.Upload("abc", "the old object"), vekNone);
  // With SIGXFSZ ignored, going over the size limit fails the write instead of killing the test
  // process.
  const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // A 4-byte limit makes the 4096-byte upload fail partway.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const TVLErrorKind result = provider.Upload("abc", std::string(4096, 'n'));
  // The limit and the signal handler are restored before any check that could end the test.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, savedSignal);
  // The write failure is reported as vekInvalidName.
  EXPECT_EQ(result, vekInvalidName);
  EXPECT_EQ(ReadFile(m_root / "Storage/abc"), "the old object");
  // Exactly one entry is left in Storage, so no partly written file remains beside the object.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_root / "Storage"), {}), 1);
  std::string data;
  EXPECT_EQ(provider.Download("abc", data), vekNone);
  EXPECT_EQ(data, "the old object");
}

// Only regular files are objects: a FIFO is none, and reading it does not wait for a writer.
TEST_F(LocalProviderTest, AnythingButARegularFileIsNoObject) {
  TVLLocalProvider provider("");
  // Opening a FIFO for reading would block until a writer came. Download must report it as missing
  // without waiting.
  ASSERT_EQ(::mkfifo((m_root / "Storage/fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(m_root / "Storage/folder");
  for (const char* name : {"fifo", "folder", "none"}) {
    std::string data = "stale";
    EXPECT_EQ(provider.Download(name, data), vekFileNotFound) << name;
    EXPECT_EQ(data, "") << name;
  }
}

TEST_F(LocalProviderTest, UnwritableFileIsAnInvalidName) {
  TVLLocalProvider provider("");
  provider.Sleep = [](milliseconds) {};
  std::filesystem::create_directory(m_root / "Storage/folder");
  // A folder in the object's place cannot be written, and this is reported as an invalid name.
  EXPECT_EQ(provider.Upload("folder", "x"), vekInvalidName);
}

}  // namespace
}  // namespace kv
