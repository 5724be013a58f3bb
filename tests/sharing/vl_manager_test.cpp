#include "sharing/vl_manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "platform/user_protection.h"
#include "sharing/codecs.h"
#include "sharing/vl_link_shortener.h"
#include "tests/sharing/hub_standin.h"

namespace kv {
namespace {

using test::NewKey;

// Writes one JSON string member with the value inserted as is and unescaped, e.g.
// Member("DeviceID", "0A1B2C3D") gives "DeviceID":"0A1B2C3D".
std::string Member(std::string_view name, std::string_view value) {
  return "\"" + std::string(name) + "\":\"" + std::string(value) + "\"";
}

// The account file's plain text; each member may be replaced.
std::string AccountText(const std::string& key, const std::string& hub,
                        const std::string& version = "8", const std::string& deviceID = "0A1B2C3D") {
  // Version goes in unquoted, so "8" makes a number and "\"8\"" a string, which is how the invalid
  // cases vary its kind; the member order matches what SaveInfoStorage writes, and the exact
  // compare in the sign-in test relies on that.
  return "{\"Version\":" + version + "," + Member("PrivateKey", key) + "," +
         Member("DeviceID", deviceID) + "," + Member("HubUrl", hub) + "}";
}

// Reads the whole file as raw bytes; if the file cannot be opened the stream fails and the result
// is empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the manager's events reported.
struct TRecorder {
  // Each status read from the sender at a change, in the order the changes were raised.
  std::vector<TVLManagerStatus> Statuses;
  // Each sign-in request URL passed to OnSignInRequest.
  std::vector<std::string> Requests;
  // Both callbacks capture this, so the recorder must outlive the manager's last event; the
  // destructor raises one, which TheDestructorSendsNone depends on.
  void Attach(TVLManager& manager) {
    manager.OnStatusChange = [this](TVLManager& sender) { Statuses.push_back(sender.Status()); };
    manager.OnSignInRequest = [this](TVLManager&, const std::string& request) {
      Requests.push_back(request);
    };
  }
};

class ManagerTest : public test::HubStandInTest {
 protected:
  void SetUp() override {
    HubConfig("");
    // mkdtemp rewrites the XXXXXX in place, so after the call pattern holds the new folder's name.
    char pattern[] = "/tmp/kv-manager-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    std::filesystem::create_directories(m_root / "config");
    // Saving the old value lets TearDown restore it, or unset the variable if it was not set
    // before.
    if (const char* data = std::getenv("XDG_DATA_HOME")) m_savedDataHome = data;
    ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    // Saved in this order; TearDown restores by index 0, 1 and 2, so the two places must stay in
    // step.
    m_saved = {UserConfigurationFolder, DefaultHubURL, AuthenticatorURL};
    // The trailing slash is needed because StorageName appends ".storage" straight onto this text.
    UserConfigurationFolder = (m_root / "config").string() + "/";
    // Every host the manager may reach is the stand-in; the authenticator is only named.
    DefaultHubURL = Origin();
    AuthenticatorURL = Origin();
    // A new random key for each test, kept as hex text for AccountText.
    m_key = TCrypto::PrivateKeyToHex(NewKey());
  }
  void TearDown() override {
    UserConfigurationFolder = m_saved[0];
    DefaultHubURL = m_saved[1];
    AuthenticatorURL = m_saved[2];
    if (m_savedDataHome)
      ::setenv("XDG_DATA_HOME", m_savedDataHome->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }

  // The account file sits directly in the configuration folder; the manager's InfoStorageName must
  // give the same path.
  static std::string StorageName() { return UserConfigurationFolder + ".storage"; }
  static bool StorageExists() { return std::filesystem::exists(StorageName()); }
  static TUserProtection Protection() {
    return TUserProtection::ForCurrentUser(GetVendorName(), GetApplicationName());
  }
  // The secret defaults to the login name, which the manager opens with; any other secret gives a
  // file the manager cannot open.
  static void WriteAccount(const std::string& plain, const std::string& secret = CurrentLoginName()) {
    ASSERT_TRUE(Protection().ProtectToFile(StorageName(), plain, secret));
  }
  // EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a value; on
  // failure whatever plain holds is returned.
  static std::string StoredText() {
    std::string plain;
    EXPECT_TRUE(Protection().UnprotectFile(StorageName(), CurrentLoginName(), plain));
    return plain;
  }

  std::filesystem::path m_root;
  std::optional<std::string> m_savedDataHome;
  std::array<std::string, 3> m_saved;
  std::string m_key;  // a valid account key's text
};

TEST_F(ManagerTest, PrepareWithAValidAccountEndsReady) {
  WriteAccount(AccountText(m_key, Origin()));
  TRecorder events;
  TVLManager manager;
  events.Attach(manager);
  EXPECT_TRUE(manager.IsStorageValid());
  EXPECT_FALSE(manager.Prepared());
  // With a valid file, Prepare connects without a sign-in, and exactly one status change to
  // vlmsReady is raised.
  EXPECT_EQ(manager.Prepare(), vekNone);
  EXPECT_EQ(events.Statuses, std::vector<TVLManagerStatus>{vlmsReady});
  EXPECT_TRUE(events.Requests.empty());
  EXPECT_TRUE(manager.Prepared());
  EXPECT_FALSE(manager.IsSignInPending());
  EXPECT_EQ(manager.DeviceID(), "0A1B2C3D");
  EXPECT_EQ(TCrypto::PrivateKeyToHex(manager.Auth().PrivateKey()), m_key);
  EXPECT_EQ(manager.Auth().HubURL(), Origin());
  EXPECT_EQ(HubStats().InfoRequests, 2);  // the account's hub and the shortener's

  const auto* provider = dynamic_cast<TVLGaiaProvider*>(manager.Provider().get());
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->Hub().Host(), Origin());
  EXPECT_EQ(provider->Hub().PrivateKey(), manager.Auth().PrivateKey());
  EXPECT_FALSE(provider->Hub().Token().empty());
  ASSERT_NE(manager.LinkShortener(), nullptr);
  ASSERT_NE(manager.LinkShortener()->Provider(), nullptr);
  // The shortener's provider works with a key different from the account's.
  EXPECT_NE(manager.LinkShortener()->Provider()->Hub().PrivateKey(), manager.Auth().PrivateKey());

  // An upload's provider: the account's hub, a key of its own.
  const std::unique_ptr<TVLProvider> upload = manager.CreateProvider(true);
  const auto* uploadGaia = dynamic_cast<TVLGaiaProvider*>(upload.get());
  ASSERT_NE(uploadGaia, nullptr);
  EXPECT_EQ(uploadGaia->Hub().Host(), Origin());
  EXPECT_NE(uploadGaia->Hub().PrivateKey(), manager.Auth().PrivateKey());

  // Only the account's key opens what is encrypted for the account.
  std::string cipher, plain;
  // The cipher is split at offsets 16, 49 and 81 into the four parts DecryptECIES takes, so
  // anything of 81 bytes or fewer would carry no body.
  ASSERT_TRUE(manager.EncryptForAccount("history record", cipher));
  ASSERT_GT(cipher.size(), 81u);
  const std::string_view c(cipher);
  ASSERT_TRUE(TCrypto::DecryptECIES(manager.Auth().PrivateKey(), c.substr(0, 16), c.substr(16, 33),
                                    c.substr(49, 32), c.substr(81), plain));
  EXPECT_EQ(plain, "history record");
  // A fresh random key must fail to decrypt, showing the cipher is bound to the account's key.
  EXPECT_FALSE(TCrypto::DecryptECIES(NewKey(), c.substr(0, 16), c.substr(16, 33), c.substr(49, 32),
                                     c.substr(81), plain));
}

TEST_F(ManagerTest, OptionsAlwaysReadEmptyAndEncryptionIsAlwaysOn) {
  // Options given to the constructor are not kept, and neither are those given to SetOptions:
  // Options() reads 0 after both.
  TVLManager manager(ManagerOptionBit(vmoNoEncryption) | ManagerOptionBit(vmoLocalStorage));
  EXPECT_EQ(manager.Options(), 0u);
  manager.SetOptions(ManagerOptionBit(vmoTestHub));
  EXPECT_EQ(manager.Options(), 0u);

  // 64 hex digits, that is a 32-byte key.
  const std::string hexKey(64, 'A');
  std::string encrypted = "left over";
  // 17 bytes need two 16-byte blocks once padded, plus a 16-byte IV, giving 48; "left over" (9
  // bytes) does not remain, so the output is replaced, not appended to.
  ASSERT_TRUE(manager.EncryptString(hexKey, "seventeen bytes!!", encrypted));
  EXPECT_EQ(encrypted.size(), 16u + 32u);  // IV and two padded blocks
  EXPECT_EQ(encrypted.find("seventeen"), std::string::npos);
  // Key text that is not hex makes EncryptString fail.
  EXPECT_FALSE(manager.EncryptString("not a key", "x", encrypted));
  // Nothing to encrypt to before an account is connected.
  EXPECT_FALSE(manager.EncryptForAccount("x", encrypted));
}

TEST_F(ManagerTest, InfoStorageIsCompactInOrderAndSealedForTheUser) {
  TVLManager manager;
  EXPECT_EQ(manager.InfoStorageName(), StorageName());
  // SaveInfoStorage refuses while the manager has no account key.
  EXPECT_FALSE(manager.SaveInfoStorage());  // no account key yet
  // With no file, Prepare asks for a sign-in and leaves a device identifier that the saved text
  // must carry.
  EXPECT_EQ(manager.Prepare(), vekNeedAuthentication);
  const IECPrivateKeyParameters key = NewKey();
  manager.Auth().SetPrivateKey(key);
  // The quote in the URL checks that the writer escapes it as \" in the stored JSON.
  manager.Auth().SetHubURL("https://hub.example/a\"b");
  ASSERT_TRUE(manager.SaveInfoStorage());
  // The exact text: no spaces, members in the order Version, PrivateKey, DeviceID, HubUrl.
  EXPECT_EQ(StoredText(), "{\"Version\":8,\"PrivateKey\":\"" + TCrypto::PrivateKeyToHex(key) +
                              "\",\"DeviceID\":\"" + manager.DeviceID() +
                              "\",\"HubUrl\":\"https://hub.example/a\\\"b\"}");
  // The file holds only sealed bytes, private to the user.
  EXPECT_EQ(ReadFile(StorageName()).find(TCrypto::PrivateKeyToHex(key)), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(StorageName().c_str(), &st), 0);
  // Permission bits 0600: only the owner may read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(manager.IsStorageValid());
}

TEST_F(ManagerTest, InvalidAccountFilesAreDeletedAndASignInIsRequested) {
  // The hex text the case list labels as the group order; a key with this value must be refused.
  const std::string n = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  const std::string origin = Origin();
  const struct {
    const char* name;
    std::string text;
    std::string secret;
  } cases[] = {
      {"an extra member", AccountText(m_key, origin).insert(1, "\"Extra\":1,"), {}},
      {"version 3", AccountText(m_key, origin, "3"), {}},
      {"version 9", AccountText(m_key, origin, "9"), {}},
      {"version not a whole number", AccountText(m_key, origin, "8.5"), {}},
      {"version as a string", AccountText(m_key, origin, "\"8\""), {}},
      {"an empty device identifier", AccountText(m_key, origin, "8", ""), {}},
      {"a short device identifier", AccountText(m_key, origin, "8", "0A1B2C3"), {}},
      {"a device identifier not hexadecimal", AccountText(m_key, origin, "8", "../x/a?b"), {}},
      {"an empty key", AccountText("", origin), {}},
      {"a key equal to the group order", AccountText(n, origin), {}},
      {"a key of zero", AccountText("00", origin), {}},
      {"a key not hexadecimal", AccountText("xyz", origin), {}},
      {"a file: hub URL", AccountText(m_key, "file:///etc/passwd"), {}},
      {"another user's file", AccountText(m_key, origin), "someone-else"},
      {"not JSON", "Version=8", {}},
      {"a JSON array", "[" + AccountText(m_key, origin) + "]", {}},
  };
  // For each bad file: the manager must find it invalid, and Prepare deletes it and asks for a
  // sign-in exactly once.
  for (const auto& c : cases) {
    // An empty secret means the login name, so only the "another user's file" case seals with a
    // different secret.
    WriteAccount(c.text, c.secret.empty() ? CurrentLoginName() : c.secret);
    TRecorder events;
    TVLManager manager;
    events.Attach(manager);
    EXPECT_FALSE(manager.IsStorageValid()) << c.name;
    EXPECT_EQ(manager.Prepare(), vekNeedAuthentication) << c.name;
    EXPECT_FALSE(StorageExists()) << c.name;
    EXPECT_FALSE(manager.Prepared()) << c.name;
    EXPECT_EQ(events.Statuses, std::vector<TVLManagerStatus>{vlmsNeedAuthentication}) << c.name;
    ASSERT_EQ(events.Requests.size(), 1u) << c.name;
    // The request URL is the authenticator's URL, "/auth?authRequest=", then the request token.
    EXPECT_TRUE(events.Requests[0].starts_with(AuthenticatorURL + "/auth?authRequest=")) << c.name;
    EXPECT_TRUE(manager.IsSignInPending()) << c.name;
    EXPECT_FALSE(manager.Auth().Active()) << c.name;
    EXPECT_EQ(manager.Provider(), nullptr) << c.name;
    // Even with the file rejected, a device identifier of 8 uppercase hex digits is made.
    const std::string id = manager.DeviceID();
    EXPECT_EQ(id.size(), 8u) << c.name;
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << c.name;
  }
  // A file sealed with another user's key does not open either.
  const TUserProtection theirs((m_root / "their-keys").string(), ::getuid());
  ASSERT_TRUE(theirs.ProtectToFile(StorageName(), AccountText(m_key, origin), CurrentLoginName()));
  TVLManager manager;
  EXPECT_FALSE(manager.IsStorageValid());
  EXPECT_EQ(manager.Prepare(), vekNeedAuthentication);
  EXPECT_FALSE(StorageExists());
}

TEST_F(ManagerTest, AnEmptyHubUrlGivesTheDefaultHub) {
  // An empty HubUrl is accepted; the hub is then taken from DefaultHubURL when Prepare runs, so
  // setting it after the file is written still counts.
  WriteAccount(AccountText(m_key, ""));
  // HubURL keeps the trailing slash while the provider's host is compared without it.
  DefaultHubURL = Origin() + "/";  // the hub drops the delimiter, the client keeps the text
  TVLManager manager;
  EXPECT_TRUE(manager.IsStorageValid());
  EXPECT_EQ(manager.Prepare(), vekNone);
  EXPECT_EQ(manager.Auth().HubURL(), DefaultHubURL);
  EXPECT_EQ(dynamic_cast<TVLGaiaProvider&>(*manager.Provider()).Hub().Host(), Origin());
  EXPECT_EQ(manager.Status(), vlmsReady);
}

TEST_F(ManagerTest, UnreachableHubsGiveTheirKindAndLeaveTheStatus) {
  // A port nothing listens on, so any connection to down fails.
  const test::TClosedPort closed;
  const std::string down = "http://127.0.0.1:" + std::to_string(closed.Port);
  const struct {
    const char* name;
    std::string accountHub, shortenerHub;
    TVLErrorKind result;
    bool newShortener;
  } cases[] = {
      {"the account's hub down", down, Origin(), vekUnavailableProvider, false},
      {"the shortener's hub down", Origin(), down, vekUnavailableShortenerProvider, true},
  };
  // Each case runs twice, on a fresh manager and on one already Ready, to show a failing Prepare
  // leaves the status as it was.
  for (const auto& c : cases) {
    for (const bool readyBefore : {false, true}) {
      DefaultHubURL = Origin();
      WriteAccount(AccountText(m_key, Origin()));
      TRecorder events;
      TVLManager manager;
      if (readyBefore) {
        ASSERT_EQ(manager.Prepare(), vekNone) << c.name;
      }
      // Kept from before the failing Prepare to tell whether the shortener was replaced.
      const std::shared_ptr<TVLLinkShortener> shortener = manager.LinkShortener();
      // Attached only now, so the recorder sees just the failing Prepare, which must raise
      // nothing.
      events.Attach(manager);
      WriteAccount(AccountText(m_key, c.accountHub));
      // The shortener follows DefaultHubURL while the account follows its file's HubUrl, so each
      // case takes down just one of them.
      DefaultHubURL = c.shortenerHub;
      EXPECT_EQ(manager.Prepare(), c.result) << c.name;
      EXPECT_EQ(manager.Status(), readyBefore ? vlmsReady : vlmsNone) << c.name;
      EXPECT_TRUE(events.Statuses.empty()) << c.name;
      EXPECT_FALSE(manager.Prepared()) << c.name;
      // A hub that cannot be reached does not delete the account file, unlike an invalid file.
      EXPECT_TRUE(StorageExists()) << c.name;
      // What was made is kept: the account's new provider, and the shortener only when made.
      ASSERT_NE(manager.Provider(), nullptr) << c.name;
      // The provider is replaced by one for the file's hub even though that hub could not be
      // reached.
      EXPECT_EQ(dynamic_cast<TVLGaiaProvider&>(*manager.Provider()).Hub().Host(), c.accountHub);
      // Only when the shortener's hub fails is a new shortener made, and it is left without a
      // provider; when the account's hub fails, the old shortener stays.
      if (c.newShortener) {
        ASSERT_NE(manager.LinkShortener(), nullptr) << c.name;
        EXPECT_NE(manager.LinkShortener(), shortener) << c.name;
        EXPECT_EQ(manager.LinkShortener()->Provider(), nullptr) << c.name;
      } else {
        EXPECT_EQ(manager.LinkShortener(), shortener) << c.name;
      }
    }
  }
}

TEST_F(ManagerTest, ASecondConnectReplacesProviderAndShortenerWhileTheOldOnesLive) {
  WriteAccount(AccountText(m_key, Origin()));
  TRecorder events;
  TVLManager manager;
  ASSERT_EQ(manager.Prepare(), vekNone);
  events.Attach(manager);
  // As an upload holds them.
  const std::shared_ptr<TVLProvider> provider = manager.Provider();
  const std::shared_ptr<TVLLinkShortener> shortener = manager.LinkShortener();
  EXPECT_EQ(manager.Connect(), vekNone);
  EXPECT_NE(manager.Provider(), provider);
  EXPECT_NE(manager.LinkShortener(), shortener);
  // The new shortener's provider gets a fresh key of its own.
  EXPECT_NE(manager.LinkShortener()->Provider()->Hub().PrivateKey(),
            shortener->Provider()->Hub().PrivateKey());
  // Connect changes no status when the manager is Ready already.
  EXPECT_TRUE(events.Statuses.empty());  // ready already
  // The old ones still work for whoever holds them.
  EXPECT_EQ(provider->Upload("still-here", "x"), vekNone);
  // The manager no longer holds the old provider; this test's copy is the only owner left.
  EXPECT_EQ(provider.use_count(), 1);
}

TEST_F(ManagerTest, TheDestructorSendsNone) {
  WriteAccount(AccountText(m_key, Origin()));
  TRecorder events;
  {
    TVLManager manager;
    events.Attach(manager);
    ASSERT_EQ(manager.Prepare(), vekNone);
  }
  // The destructor raises vlmsNone after Ready.
  EXPECT_EQ(events.Statuses, (std::vector<TVLManagerStatus>{vlmsReady, vlmsNone}));
  TRecorder unused;
  {
    TVLManager manager;
    unused.Attach(manager);
  }
  // A manager that never left vlmsNone raises nothing, since events come only on a change.
  EXPECT_TRUE(unused.Statuses.empty());  // it was none already
}

TEST_F(ManagerTest, SignOutDeletesTheFileAndLeavesTheStatus) {
  WriteAccount(AccountText(m_key, Origin()));
  TRecorder events;
  TVLManager manager;
  ASSERT_EQ(manager.Prepare(), vekNone);
  events.Attach(manager);
  EXPECT_TRUE(manager.IsStorageValid());
  // SignOut only deletes the file: status, provider and the active account stay as they were.
  EXPECT_TRUE(manager.SignOut());
  EXPECT_FALSE(manager.IsStorageValid());
  EXPECT_EQ(manager.Status(), vlmsReady);
  EXPECT_TRUE(events.Statuses.empty());
  EXPECT_NE(manager.Provider(), nullptr);
  EXPECT_TRUE(manager.Auth().Active());
  // With the file gone, a second SignOut returns false.
  EXPECT_FALSE(manager.SignOut());
}

TEST_F(ManagerTest, IsStorageValidFollowsEveryChangeOfTheFile) {
  TVLManager manager;
  EXPECT_FALSE(manager.IsStorageValid());
  WriteAccount(AccountText(m_key, Origin()));
  EXPECT_TRUE(manager.IsStorageValid());
  // Asking again with the file unchanged still gives true.
  EXPECT_TRUE(manager.IsStorageValid());
  // Changed in place, same size, with the modification time put back: still seen.
  const std::string path = StorageName();
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // Two bytes in the middle are overwritten in place, so the size stays the same.
    file.seekp(before.st_size / 2);
    file.put('\x5A');
    file.seekp(before.st_size / 2 + 1);
    file.put('\xA5');
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  // Access and modification times are put back, so only the content tells the file changed.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_FALSE(manager.IsStorageValid());
  // Replaced whole by a valid one, and deleted.
  WriteAccount(AccountText(m_key, Origin()));
  EXPECT_TRUE(manager.IsStorageValid());
  // DeleteInfoStorage returns true only when it removed a file; the second call finds none.
  ASSERT_TRUE(manager.DeleteInfoStorage());
  EXPECT_FALSE(manager.IsStorageValid());
  EXPECT_FALSE(manager.DeleteInfoStorage());
}

// The sign-in from the request to a connected account, with the authenticator's answer made by
// @stacks/auth for the request's transit key.
TEST_F(ManagerTest, SignInWithAnAnswerOfStacksAuthWritesTheAccount) {
  TRecorder events;
  TVLManager manager;
  events.Attach(manager);
  // No sign-in is out: an answer is refused with check code 2 and changes nothing.
  EXPECT_FALSE(manager.IsSignInPending());
  // Before any Prepare there is no transit key, so the answer is refused with the kind
  // barNoTransitKey maps to.
  EXPECT_EQ(manager.Authenticate("abc.def.ghi"), AuthResultToErrorKind(barNoTransitKey));

  EXPECT_EQ(manager.Prepare(), vekNeedAuthentication);
  ASSERT_EQ(events.Requests.size(), 1u);
  const std::string deviceID = manager.DeviceID();
  // Takes what follows "authRequest=", whose 12 characters are skipped, as the request token.
  const std::string request = events.Requests[0].substr(events.Requests[0].find("authRequest=") + 12);
  // The peer helper returns named fields: "answer" is the response token, "appKey" the key it
  // carried.
  auto peer = test::RunManagerPeer({"answer", request, Origin()});
  const std::string answer = peer["answer"];
  ASSERT_FALSE(answer.empty());

  // A good answer stores the key, writes the file and ends the pending sign-in without raising a
  // status.
  EXPECT_EQ(manager.Authenticate(answer), vekNone);
  EXPECT_FALSE(manager.IsSignInPending());
  EXPECT_TRUE(manager.IsStorageValid());
  // Both sides go through the hex round trip, so the compare does not depend on how appKey is
  // written.
  EXPECT_EQ(TCrypto::PrivateKeyToHex(manager.Auth().PrivateKey()),
            TCrypto::PrivateKeyToHex(TCrypto::PrivateKeyFromHex(peer["appKey"])));
  // The stored text carries the device identifier made at Prepare.
  EXPECT_EQ(StoredText(), AccountText(TCrypto::PrivateKeyToHex(manager.Auth().PrivateKey()),
                                      Origin(), "8", deviceID));
  EXPECT_EQ(events.Statuses, std::vector<TVLManagerStatus>{vlmsNeedAuthentication});

  // The same answer again finds no pending request.
  const std::string stored = ReadFile(StorageName());
  // The transit key is spent after one good answer, so a replay is refused and the file stays the
  // same byte for byte.
  EXPECT_EQ(manager.Authenticate(answer), AuthResultToErrorKind(barNoTransitKey));
  EXPECT_EQ(ReadFile(StorageName()), stored);

  // A later Prepare reads the new file and reaches Ready with the same device identifier.
  EXPECT_EQ(manager.Prepare(), vekNone);
  EXPECT_EQ(manager.Status(), vlmsReady);
  EXPECT_EQ(manager.DeviceID(), deviceID);
  EXPECT_EQ(manager.Auth().HubURL(), Origin());

  // An answer without a hub URL gives an account on the default hub.
  ASSERT_TRUE(manager.SignOut());
  ASSERT_EQ(manager.Prepare(), vekNeedAuthentication);
  const std::string second = events.Requests.back().substr(events.Requests.back().find("authRequest=") + 12);
  // "-" for the hub makes an answer without a hub URL, so the account falls back to DefaultHubURL.
  ASSERT_EQ(manager.Authenticate(test::RunManagerPeer({"answer", second, "-"})["answer"]), vekNone);
  EXPECT_EQ(manager.Prepare(), vekNone);
  EXPECT_EQ(manager.Auth().HubURL(), DefaultHubURL);
}

TEST_F(ManagerTest, AFailedWriteGivesCanNotMakeStorageFileAndTheAnswerMayBeRetried) {
  TRecorder events;
  TVLManager manager;
  events.Attach(manager);
  ASSERT_EQ(manager.Prepare(), vekNeedAuthentication);
  const std::string request = events.Requests[0].substr(events.Requests[0].find("authRequest=") + 12);
  const std::string answer = test::RunManagerPeer({"answer", request, Origin()})["answer"];
  ASSERT_FALSE(answer.empty());

  // A file size limit makes the write fail whoever runs the test (root ignores permissions).
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored so a write past the limit returns an error instead of ending the process.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 16;
  // A 16-byte limit makes any write of the account file fail.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int32_t result = manager.Authenticate(answer);
  // The limit and handler are restored straight after the call and before the checks, so a failed
  // check cannot leave them in force.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, oldHandler);

  // The failed write leaves no file behind, but the key stays in memory and the sign-in stays
  // pending, so the same answer succeeds once writes work again.
  EXPECT_EQ(result, vekCanNotMakeStorageFile);
  EXPECT_FALSE(StorageExists());
  EXPECT_TRUE(manager.Auth().Active());  // the key stays in memory
  EXPECT_TRUE(manager.IsSignInPending());
  EXPECT_EQ(manager.Authenticate(answer), vekNone);
  EXPECT_TRUE(manager.IsStorageValid());
  // Lists the configuration folder after the retry.
  const std::vector<std::string> leftovers = [] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(UserConfigurationFolder))
      names.push_back(entry.path().filename().string());
    return names;
  }();
  // Only ".storage" may remain: the failed and retried writes leave no other files.
  EXPECT_EQ(leftovers, std::vector<std::string>{".storage"});
}

TEST_F(ManagerTest, OnlyOnePrepareRunsAtATimeAndNothingWaits) {
  TVLManager manager;
  int32_t prepare = -1, connect = -1, authenticate = -1;
  // The callback runs inside the first Prepare, so the other thread calls while that Prepare is
  // still running.
  manager.OnSignInRequest = [&](TVLManager& sender, const std::string&) {
    // Another thread while this Prepare runs: each call returns at once.
    std::thread other([&] {
      prepare = sender.Prepare();
      connect = sender.Connect();
      authenticate = sender.Authenticate("abc.def.ghi");
    });
    // Joining here inside Prepare would never end if any of the three calls waited for the running
    // Prepare, so the test also shows none waits.
    other.join();
  };
  EXPECT_EQ(manager.Prepare(), vekNeedAuthentication);
  // Prepare and Connect are turned away with vekUnavailableProvider, Authenticate with the kind
  // barNoTransitKey maps to.
  EXPECT_EQ(prepare, vekUnavailableProvider);
  EXPECT_EQ(connect, vekUnavailableProvider);
  EXPECT_EQ(authenticate, AuthResultToErrorKind(barNoTransitKey));
  // The first Prepare still finishes as usual, with the sign-in pending.
  EXPECT_TRUE(manager.IsSignInPending());
  EXPECT_EQ(manager.Status(), vlmsNeedAuthentication);
}

TEST(ManagerInfoStorage, ReadsOnlyTheFourMembersOfTheirKinds) {
  TVLManagerInfoStorage record;
  // A leading space and the lowercase "version" are both accepted, and version 5 and an empty
  // HubUrl pass IsValid.
  ASSERT_TRUE(record.ReadJSON(R"( {"version":5,"PrivateKey":"0a","DeviceID":"abcdef01","HubUrl":""})"));
  EXPECT_EQ(record.Version, 5);
  EXPECT_EQ(record.PrivateKey, "0a");
  EXPECT_EQ(record.DeviceID, "abcdef01");
  EXPECT_TRUE(record.IsValid());
  // Each is refused: a member of the wrong kind, null, an array, an unknown member, text before
  // the object, a version too large to read, and empty text.
  for (const char* text : {R"({"Version":8,"PrivateKey":1})", R"({"Version":null})",
                           R"({"HubUrl":["x"]})", R"({"Version":8,"Other":"x"})", R"(x{"Version":8})",
                           R"({"Version":99999999999})", ""}) {
    TVLManagerInfoStorage other;
    EXPECT_FALSE(other.ReadJSON(text)) << text;
  }
}

}  // namespace
}  // namespace kv
