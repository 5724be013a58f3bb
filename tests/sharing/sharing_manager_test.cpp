#include "sharing/sharing_manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "platform/user_protection.h"
#include "sharing/codecs.h"
#include "sharing/link_shortener.h"
#include "sharing/share_upload.h"
#include "sharing/sharing_settings.h"
#include "tests/sharing/hub_standin.h"
#include "tests/sharing/share_test_support.h"

namespace kv {
namespace {

using test::NewKey;
using test::RandomBytes;
using test::RandomJSON;

// Builds one JSON member with a quoted string value. The value is pasted without escaping, so a
// case's quotes or escape sequences reach the file exactly as written.
std::string Member(std::string_view name, std::string_view value) {
  return "\"" + std::string(name) + "\":\"" + std::string(value) + "\"";
}

// The account file's plain text; each member may be replaced.
std::string AccountText(const std::string& key, const std::string& hub,
                        const std::string& version = "8", const std::string& deviceID = "0A1B2C3D") {
  // Version is pasted unquoted, so a case can pass "8.5" or "\"8\"" to make it a fraction or a
  // string. The member order matches what SaveInfoStorage writes, which lets tests compare stored
  // text with this byte for byte.
  return "{\"Version\":" + version + "," + Member("PrivateKey", key) + "," +
         Member("DeviceID", deviceID) + "," + Member("HubUrl", hub) + "}";
}

// Returns the raw bytes as stored, still sealed; a path that cannot be opened gives an empty
// string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the manager's events reported.
struct TRecorder {
  std::vector<TVLManagerStatus> Statuses;
  std::vector<std::string> Requests;
  // Replaces both callbacks, so attaching after a Prepare counts only what follows. The recorder
  // must outlive the manager's last callback, and that includes the one its destructor fires.
  void Attach(TVLManager& manager) {
    // Reads the status inside the callback, so each entry is the status the change led to.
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
    char pattern[] = "/tmp/kv-manager-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so on success pattern holds the created directory's
    // name.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    std::filesystem::create_directories(m_root / "config");
    // The previous value is kept so TearDown can restore it, or unset it if there was none.
    // Pointing the data home into m_root keeps whatever is placed there inside the tree that
    // TearDown removes.
    if (const char* data = std::getenv("XDG_DATA_HOME")) m_savedDataHome = data;
    ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    // The three globals are saved in this order, and TearDown restores them by index, so the two
    // orders must match.
    m_saved = {UserConfigurationFolder, DefaultHubURL, AuthenticatorURL};
    // The trailing slash is needed because StorageName and CopiesLeft append their names directly,
    // with no separator.
    UserConfigurationFolder = (m_root / "config").string() + "/";
    // Every host the manager may reach is the stand-in; the authenticator is only named.
    DefaultHubURL = Origin();
    AuthenticatorURL = Origin();
    // A fresh key for each test; the tests compare it as hex text against what the manager reads
    // and stores.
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
    // The error_code overload keeps a failed removal from throwing inside TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }

  static std::string StorageName() { return UserConfigurationFolder + ".storage"; }
  static bool StorageExists() { return std::filesystem::exists(StorageName()); }
  // Uses the vendor and application names, so files sealed here open for the manager under test.
  static TUserProtection Protection() {
    return TUserProtection::ForCurrentUser(GetVendorName(), GetApplicationName());
  }
  // A secret other than the login name produces a file that is sealed correctly but meant for
  // someone else.
  static void WriteAccount(const std::string& plain, const std::string& secret = CurrentLoginName()) {
    ASSERT_TRUE(Protection().ProtectToFile(StorageName(), plain, secret));
  }
  // A failed unseal records a non-fatal failure and returns an empty string, so the comparison
  // that follows also fails.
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
  ASSERT_EQ(manager.Prepare(), vekNone);  // the key is read below
  // A single Ready and no sign-in request: a valid file goes straight to ready without passing
  // through any other status.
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
  // The shortener's provider signs with a key of its own, not the account's.
  EXPECT_NE(manager.LinkShortener()->Provider()->Hub().PrivateKey(), manager.Auth().PrivateKey());

  // An upload's provider: the account's hub, a key of its own.
  const std::unique_ptr<TVLProvider> upload = manager.CreateProvider(true);
  const auto* uploadGaia = dynamic_cast<TVLGaiaProvider*>(upload.get());
  ASSERT_NE(uploadGaia, nullptr);
  EXPECT_EQ(uploadGaia->Hub().Host(), Origin());
  // CreateProvider(true) gives an upload provider on the account's hub with a new key, so uploads
  // are not signed with the account key.
  EXPECT_NE(uploadGaia->Hub().PrivateKey(), manager.Auth().PrivateKey());

  // Only the account's key opens what is encrypted for the account.
  std::string cipher, plain;
  ASSERT_TRUE(manager.EncryptForAccount("history record", cipher));
  // The cipher is split at offsets 16, 49 and 81 into the four parts DecryptECIES takes, in that
  // order. Requiring more than 81 bytes keeps the last part non-empty.
  ASSERT_GT(cipher.size(), 81u);
  const std::string_view c(cipher);
  ASSERT_TRUE(TCrypto::DecryptECIES(manager.Auth().PrivateKey(), c.substr(0, 16), c.substr(16, 33),
                                    c.substr(49, 32), c.substr(81), plain));
  EXPECT_EQ(plain, "history record");
  // The same bytes under a fresh key must fail, which shows the encryption is bound to the
  // account's key.
  EXPECT_FALSE(TCrypto::DecryptECIES(NewKey(), c.substr(0, 16), c.substr(16, 33), c.substr(49, 32),
                                     c.substr(81), plain));
}

TEST_F(ManagerTest, OptionsAlwaysReadEmptyAndEncryptionIsAlwaysOn) {
  // The constructor is given option bits, yet Options reads 0 here and again after SetOptions, so
  // every bit is dropped.
  TVLManager manager(ManagerOptionBit(vmoNoEncryption) | ManagerOptionBit(vmoLocalStorage));
  EXPECT_EQ(manager.Options(), 0u);
  manager.SetOptions(ManagerOptionBit(vmoTestHub));
  EXPECT_EQ(manager.Options(), 0u);

  const std::string hexKey(64, 'A');
  // The output starts non-empty, so the exact size check also shows that EncryptString replaces
  // the output rather than appending to it.
  std::string encrypted = "left over";
  ASSERT_TRUE(manager.EncryptString(hexKey, "seventeen bytes!!", encrypted));
  EXPECT_EQ(encrypted.size(), 16u + 32u);  // IV and two padded blocks
  EXPECT_EQ(encrypted.find("seventeen"), std::string::npos);
  // A key that is not 64 hexadecimal characters is refused.
  EXPECT_FALSE(manager.EncryptString("not a key", "x", encrypted));
  // Nothing to encrypt to before an account is connected.
  EXPECT_FALSE(manager.EncryptForAccount("x", encrypted));
}

TEST_F(ManagerTest, InfoStorageIsCompactInOrderAndSealedForTheUser) {
  TVLManager manager;
  EXPECT_EQ(manager.InfoStorageName(), StorageName());
  // There is no key in Auth yet, so nothing can be written.
  EXPECT_FALSE(manager.SaveInfoStorage());  // no account key yet
  // With no file present, Prepare asks for a sign-in; the test then installs a key by hand.
  EXPECT_EQ(manager.Prepare(), vekNeedAuthentication);
  const IECPrivateKeyParameters key = NewKey();
  manager.Auth().SetPrivateKey(key);
  // The embedded quote checks the writer's escaping: the stored text carries it as \" inside the
  // JSON string.
  manager.Auth().SetHubURL("https://hub.example/a\"b");
  ASSERT_TRUE(manager.SaveInfoStorage());
  EXPECT_EQ(StoredText(), "{\"Version\":8,\"PrivateKey\":\"" + TCrypto::PrivateKeyToHex(key) +
                              "\",\"DeviceID\":\"" + manager.DeviceID() +
                              "\",\"HubUrl\":\"https://hub.example/a\\\"b\"}");
  // The file holds only sealed bytes, private to the user.
  EXPECT_EQ(ReadFile(StorageName()).find(TCrypto::PrivateKeyToHex(key)), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(StorageName().c_str(), &st), 0);
  // Only the owner's read and write bits may be set.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Written as it is, but a hub URL with a quote is no web address: read back, the file is not
  // valid. With a real one it is.
  EXPECT_FALSE(manager.IsStorageValid());
  manager.Auth().SetHubURL("https://hub.example/a");
  ASSERT_TRUE(manager.SaveInfoStorage());
  // After a rewrite with a real URL the same key and device ID read back as valid, so only the URL
  // made the earlier file invalid.
  EXPECT_TRUE(manager.IsStorageValid());
}

TEST_F(ManagerTest, InvalidAccountFilesAreDeletedAndASignInIsRequested) {
  const std::string n = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  const std::string origin = Origin();
  // Each case is a label, the plain text to seal, and a secret; an empty secret means the current
  // login name.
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
      {"a hub URL with a header line", AccountText(m_key, origin + "/\\r\\nX-Injected: 1"), {}},
      {"a hub URL with a blank", AccountText(m_key, origin + "/a b"), {}},
      {"a hub URL with a password", AccountText(m_key, "http://user:pw@127.0.0.1"), {}},
      {"a hub URL without a host", AccountText(m_key, "https://"), {}},
      {"another user's file", AccountText(m_key, origin), "someone-else"},
      {"not JSON", "Version=8", {}},
      {"a JSON array", "[" + AccountText(m_key, origin) + "]", {}},
  };
  for (const auto& c : cases) {
    // Written anew each round, because the previous round's Prepare deleted the file.
    WriteAccount(c.text, c.secret.empty() ? CurrentLoginName() : c.secret);
    TRecorder events;
    TVLManager manager;
    events.Attach(manager);
    EXPECT_FALSE(manager.IsStorageValid()) << c.name;
    // An invalid file is deleted and replaced by a sign-in request. The single NeedAuthentication
    // status, a request to the authenticator's /auth page, no active key and no provider show that
    // nothing from the bad file was used.
    EXPECT_EQ(manager.Prepare(), vekNeedAuthentication) << c.name;
    EXPECT_FALSE(StorageExists()) << c.name;
    EXPECT_FALSE(manager.Prepared()) << c.name;
    EXPECT_EQ(events.Statuses, std::vector<TVLManagerStatus>{vlmsNeedAuthentication}) << c.name;
    ASSERT_EQ(events.Requests.size(), 1u) << c.name;
    EXPECT_TRUE(events.Requests[0].starts_with(AuthenticatorURL + "/auth?authRequest=")) << c.name;
    EXPECT_TRUE(manager.IsSignInPending()) << c.name;
    EXPECT_FALSE(manager.Auth().Active()) << c.name;
    EXPECT_EQ(manager.Provider(), nullptr) << c.name;
    // A device ID is still made for the sign-in: eight uppercase hexadecimal digits.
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
  WriteAccount(AccountText(m_key, ""));
  DefaultHubURL = Origin() + "/";  // the hub drops the delimiter, the client keeps the text
  TVLManager manager;
  EXPECT_TRUE(manager.IsStorageValid());
  ASSERT_EQ(manager.Prepare(), vekNone);
  // The client keeps the default URL as given, trailing slash included, while the provider's host
  // is the origin without it.
  EXPECT_EQ(manager.Auth().HubURL(), DefaultHubURL);
  ASSERT_NE(manager.Provider(), nullptr);
  EXPECT_EQ(dynamic_cast<TVLGaiaProvider&>(*manager.Provider()).Hub().Host(), Origin());
  EXPECT_EQ(manager.Status(), vlmsReady);
}

TEST_F(ManagerTest, UnreachableHubsGiveTheirKindAndLeaveTheStatus) {
  // Gives a port with nothing listening, so any request to down fails to connect.
  const test::TClosedPort closed;
  const std::string down = "http://127.0.0.1:" + std::to_string(closed.Port);
  const struct {
    const char* name;
    std::string accountHub, shortenerHub;
    TVLErrorKind result;
    // Whether the failing Prepare leaves a new shortener in place of the old one.
    bool newShortener;
  } cases[] = {
      {"the account's hub down", down, Origin(), vekUnavailableProvider, false},
      {"the shortener's hub down", Origin(), down, vekUnavailableShortenerProvider, true},
  };
  for (const auto& c : cases) {
    // Each case runs from a fresh manager and from one that is already ready, to show the status
    // is left as it was in both.
    for (const bool readyBefore : {false, true}) {
      DefaultHubURL = Origin();
      WriteAccount(AccountText(m_key, Origin()));
      TRecorder events;
      TVLManager manager;
      if (readyBefore) {
        ASSERT_EQ(manager.Prepare(), vekNone) << c.name;
      }
      // Captured before the failing Prepare so the pointers can be compared afterwards.
      const std::shared_ptr<TVLLinkShortener> shortener = manager.LinkShortener();
      events.Attach(manager);
      WriteAccount(AccountText(m_key, c.accountHub));
      DefaultHubURL = c.shortenerHub;
      // Prepare reads the file and the default hub again, so the new addresses take effect without
      // constructing a new manager.
      EXPECT_EQ(manager.Prepare(), c.result) << c.name;
      EXPECT_EQ(manager.Status(), readyBefore ? vlmsReady : vlmsNone) << c.name;
      EXPECT_TRUE(events.Statuses.empty()) << c.name;
      EXPECT_FALSE(manager.Prepared()) << c.name;
      // Unlike an invalid file, an unreachable hub leaves the account file in place.
      EXPECT_TRUE(StorageExists()) << c.name;
      // What was made is kept: the account's new provider, and the shortener only when made.
      ASSERT_NE(manager.Provider(), nullptr) << c.name;
      EXPECT_EQ(dynamic_cast<TVLGaiaProvider&>(*manager.Provider()).Hub().Host(), c.accountHub);
      // When the shortener's hub is down, the shortener is replaced by one without a provider.
      // When the account's hub is down, the shortener is the same object as before.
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

// A hub that drips its information holds the preparation, and with it the busy lock, only until
// the request's deadline: it ends as an unreachable hub, and the next attempt connects.
TEST_F(ManagerTest, ADrippingHubEndsThePreparationAtTheDeadline) {
  const test::TRequestDeadline deadline(2000);
  WriteAccount(AccountText(m_key, Origin()));
  TRecorder events;
  TVLManager manager;
  events.Attach(manager);
  // Only the first /hub_info request is dripped (count=1), so the retry below gets a prompt
  // answer.
  Control("/drip-config?match=/hub_info&count=1");
  EXPECT_EQ(manager.Prepare(), vekUnavailableProvider);
  // Exactly one request was dripped, so the failure came from the drip and not from a refusal.
  EXPECT_EQ(Control("/drip-stats"), R"({"dripped":1})");
  EXPECT_EQ(manager.Status(), vlmsNone);
  EXPECT_EQ(manager.Prepare(), vekNone);
  EXPECT_EQ(manager.Status(), vlmsReady);
  // The failed attempt fired nothing; only the successful one reported Ready.
  EXPECT_EQ(events.Statuses, std::vector<TVLManagerStatus>{vlmsReady});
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
  ASSERT_NE(shortener, nullptr);
  ASSERT_NE(shortener->Provider(), nullptr);
  // Connect on a manager that is already ready builds new objects; the shortener's provider gets a
  // new key as well.
  ASSERT_EQ(manager.Connect(), vekNone);
  EXPECT_NE(manager.Provider(), provider);
  EXPECT_NE(manager.LinkShortener(), shortener);
  ASSERT_NE(manager.LinkShortener(), nullptr);
  ASSERT_NE(manager.LinkShortener()->Provider(), nullptr);
  EXPECT_NE(manager.LinkShortener()->Provider()->Hub().PrivateKey(),
            shortener->Provider()->Hub().PrivateKey());
  EXPECT_TRUE(events.Statuses.empty());  // ready already
  // The old ones still work for whoever holds them.
  EXPECT_EQ(provider->Upload("still-here", "x"), vekNone);
  // A count of one means the manager dropped its own reference, leaving the test's copy as the
  // only owner.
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
  // The destructor fires None only because the manager was ready; a manager that never left None
  // fires nothing.
  EXPECT_EQ(events.Statuses, (std::vector<TVLManagerStatus>{vlmsReady, vlmsNone}));
  TRecorder unused;
  {
    TVLManager manager;
    unused.Attach(manager);
  }
  EXPECT_TRUE(unused.Statuses.empty());  // it was none already
}

TEST_F(ManagerTest, SignOutDeletesTheFileAndLeavesTheStatus) {
  WriteAccount(AccountText(m_key, Origin()));
  TRecorder events;
  TVLManager manager;
  ASSERT_EQ(manager.Prepare(), vekNone);
  events.Attach(manager);
  EXPECT_TRUE(manager.IsStorageValid());
  // SignOut deletes only the file; the status, the provider and the active key stay in memory.
  EXPECT_TRUE(manager.SignOut());
  EXPECT_FALSE(manager.IsStorageValid());
  EXPECT_EQ(manager.Status(), vlmsReady);
  EXPECT_TRUE(events.Statuses.empty());
  EXPECT_NE(manager.Provider(), nullptr);
  EXPECT_TRUE(manager.Auth().Active());
  // With the file already gone there is nothing to delete, so it returns false.
  EXPECT_FALSE(manager.SignOut());
}

TEST_F(ManagerTest, IsStorageValidFollowsEveryChangeOfTheFile) {
  TVLManager manager;
  EXPECT_FALSE(manager.IsStorageValid());
  WriteAccount(AccountText(m_key, Origin()));
  EXPECT_TRUE(manager.IsStorageValid());
  // A second call gives the same answer, so a check does not change or consume the file.
  EXPECT_TRUE(manager.IsStorageValid());
  // Changed in place, same size, with the modification time put back: still seen.
  const std::string path = StorageName();
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  {
    // Two bytes in the middle are overwritten and the size is unchanged.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(before.st_size / 2);
    file.put('\x5A');
    file.seekp(before.st_size / 2 + 1);
    file.put('\xA5');
  }
  // Restoring the access and modification times leaves size and time as they were, so the invalid
  // result below shows the check reads the content and not just the file's metadata.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_FALSE(manager.IsStorageValid());
  // Replaced whole by a valid one, and deleted.
  WriteAccount(AccountText(m_key, Origin()));
  EXPECT_TRUE(manager.IsStorageValid());
  // Delete returns true only when there was a file; the second call finds none.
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
  // With no sign-in out there is no transit key, so the answer is refused before anything is read
  // or written.
  EXPECT_EQ(manager.Authenticate("abc.def.ghi"), AuthResultToErrorKind(barNoTransitKey));

  EXPECT_EQ(manager.Prepare(), vekNeedAuthentication);
  ASSERT_EQ(events.Requests.size(), 1u);
  const std::string deviceID = manager.DeviceID();
  // find returns the position of "authRequest=", and adding its 12 characters leaves the request
  // token on its own.
  const std::string request = events.Requests[0].substr(events.Requests[0].find("authRequest=") + 12);
  auto peer = test::RunManagerPeer({"answer", request, Origin()});
  const std::string answer = peer["answer"];
  ASSERT_FALSE(answer.empty());

  ASSERT_EQ(manager.Authenticate(answer), vekNone);  // the key is read below
  EXPECT_FALSE(manager.IsSignInPending());
  EXPECT_TRUE(manager.IsStorageValid());
  EXPECT_EQ(TCrypto::PrivateKeyToHex(manager.Auth().PrivateKey()),
            TCrypto::PrivateKeyToHex(TCrypto::PrivateKeyFromHex(peer["appKey"])));
  // The stored file has the answer's key, the answer's hub and the device ID made for the request,
  // in the same member order as AccountText.
  EXPECT_EQ(StoredText(), AccountText(TCrypto::PrivateKeyToHex(manager.Auth().PrivateKey()),
                                      Origin(), "8", deviceID));
  // Authenticate fires no status; the only entry is the one from the Prepare that asked for the
  // sign-in.
  EXPECT_EQ(events.Statuses, std::vector<TVLManagerStatus>{vlmsNeedAuthentication});

  // The same answer again finds no pending request.
  const std::string stored = ReadFile(StorageName());
  EXPECT_EQ(manager.Authenticate(answer), AuthResultToErrorKind(barNoTransitKey));
  // The refused answer leaves the stored file byte for byte as it was.
  EXPECT_EQ(ReadFile(StorageName()), stored);

  EXPECT_EQ(manager.Prepare(), vekNone);
  EXPECT_EQ(manager.Status(), vlmsReady);
  // The device ID survives from the sign-in request through to the connected account.
  EXPECT_EQ(manager.DeviceID(), deviceID);
  EXPECT_EQ(manager.Auth().HubURL(), Origin());

  // An answer without a hub URL gives an account on the default hub.
  ASSERT_TRUE(manager.SignOut());
  ASSERT_EQ(manager.Prepare(), vekNeedAuthentication);
  const std::string second = events.Requests.back().substr(events.Requests.back().find("authRequest=") + 12);
  // "-" makes the peer leave the hub URL out of the answer, so the account falls back to
  // DefaultHubURL.
  ASSERT_EQ(manager.Authenticate(test::RunManagerPeer({"answer", second, "-"})["answer"]), vekNone);
  EXPECT_EQ(manager.Prepare(), vekNone);
  EXPECT_EQ(manager.Auth().HubURL(), DefaultHubURL);
}

// The sign-in request as the authenticator reads it: @stacks/auth takes it, and each of the
// application's three addresses is in its own claim (a swap sends the user to the wrong page).
TEST_F(ManagerTest, SignInRequestNamesTheApplicationsAddresses) {
  // Restores the three application addresses in its destructor, so they come back even when an
  // assertion ends the test early.
  struct TSavedAddresses {
    std::string URL = AppURL, Redirect = AppRedirectURL, Manifest = AppManifestURL;
    ~TSavedAddresses() {
      AppURL = URL;
      AppRedirectURL = Redirect;
      AppManifestURL = Manifest;
    }
  } saved;
  AppURL = "https://viewer.example:8443";
  AppRedirectURL = AppURL + "/signed-in";
  AppManifestURL = AppURL + "/app/manifest.json";
  TRecorder events;
  TVLManager manager;
  events.Attach(manager);
  ASSERT_EQ(manager.Prepare(), vekNeedAuthentication);
  ASSERT_EQ(events.Requests.size(), 1u);
  const std::string& url = events.Requests[0];
  const std::string prefix = AuthenticatorURL + "/auth?authRequest=";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  // The peer decodes the request and reports whether it verified, along with each claim it read.
  auto peer = test::RunManagerPeer({"request", url.substr(prefix.size())});
  EXPECT_EQ(peer["verified"], "true");
  EXPECT_EQ(peer["domain_name"], "https://viewer.example:8443");
  EXPECT_EQ(peer["redirect_uri"], "https://viewer.example:8443/signed-in");
  EXPECT_EQ(peer["manifest_uri"], "https://viewer.example:8443/app/manifest.json");
  EXPECT_EQ(peer["vlv"], "8");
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
  // The signal is ignored so that exceeding the limit makes the write return an error instead of
  // ending the test process.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int32_t result = manager.Authenticate(answer);
  // The limit and the handler are restored before any assertion that could end the test early.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(result, vekCanNotMakeStorageFile);
  EXPECT_FALSE(StorageExists());
  // The key from the answer stays in memory and the sign-in stays pending, so the same answer can
  // be retried once writing works.
  EXPECT_TRUE(manager.Auth().Active());  // the key stays in memory
  EXPECT_TRUE(manager.IsSignInPending());
  EXPECT_EQ(manager.Authenticate(answer), vekNone);
  EXPECT_TRUE(manager.IsStorageValid());
  // The only name left in the configuration folder is the account file: the failed write left
  // nothing else behind.
  const std::vector<std::string> leftovers = [] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(UserConfigurationFolder))
      names.push_back(entry.path().filename().string());
    return names;
  }();
  EXPECT_EQ(leftovers, std::vector<std::string>{".storage"});
}

TEST_F(ManagerTest, OnlyOnePrepareRunsAtATimeAndNothingWaits) {
  TVLManager manager;
  int32_t prepare = -1, connect = -1, authenticate = -1;
  // Runs inside Prepare, while Prepare holds the manager's busy lock.
  manager.OnSignInRequest = [&](TVLManager& sender, const std::string&) {
    // Another thread while this Prepare runs: each call returns at once.
    std::thread other([&] {
      prepare = sender.Prepare();
      connect = sender.Connect();
      authenticate = sender.Authenticate("abc.def.ghi");
    });
    other.join();
  };
  EXPECT_EQ(manager.Prepare(), vekNeedAuthentication);
  // Prepare and Connect report an unavailable provider while busy, and Authenticate reports the
  // missing transit key.
  EXPECT_EQ(prepare, vekUnavailableProvider);
  EXPECT_EQ(connect, vekUnavailableProvider);
  EXPECT_EQ(authenticate, AuthResultToErrorKind(barNoTransitKey));
  EXPECT_TRUE(manager.IsSignInPending());
  EXPECT_EQ(manager.Status(), vlmsNeedAuthentication);
}

TEST(ManagerInfoStorage, ReadsOnlyTheFourMembersOfTheirKinds) {
  TVLManagerInfoStorage record;
  // The lowercase "version" is still read into Version, and an empty HubUrl is accepted.
  ASSERT_TRUE(record.ReadJSON(R"( {"version":5,"PrivateKey":"0a","DeviceID":"abcdef01","HubUrl":""})"));
  EXPECT_EQ(record.Version, 5);
  EXPECT_EQ(record.PrivateKey, "0a");
  EXPECT_EQ(record.DeviceID, "abcdef01");
  EXPECT_TRUE(record.IsValid());
  // Each text fails for one reason: a member of the wrong kind, a null, an array, an unknown
  // member, text before the object, a number out of range, or no text at all.
  for (const char* text : {R"({"Version":8,"PrivateKey":1})", R"({"Version":null})",
                           R"({"HubUrl":["x"]})", R"({"Version":8,"Other":"x"})", R"(x{"Version":8})",
                           R"({"Version":99999999999})", ""}) {
    TVLManagerInfoStorage other;
    EXPECT_FALSE(other.ReadJSON(text)) << text;
  }
}

// Uploads through the manager. Its changes come to this test's own main loop.
class ManagerUploadTest : public ManagerTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first, because m_root is only set there.
    ManagerTest::SetUp();
    m_folder = m_root / "files";
    std::filesystem::create_directories(m_folder);
  }
  void TearDown() override {
    // Waits for every upload to end before the base removes the temporary tree they read from and
    // write to.
    EXPECT_TRUE(m_loop.RunUntil([] { return TVLShareRequest::RunningUploads() == 0; }));
    ManagerTest::TearDown();
  }
  // A manager connected to the stand-in's hub, its changes recorded.
  void Connect(TVLManager& manager) {
    WriteAccount(AccountText(m_key, Origin()));
    // Set before Prepare, so every change the manager forwards to the main thread lands in m_loop.
    manager.MainThreadCall = m_loop.Call();
    ASSERT_EQ(manager.Prepare(), vekNone);
    // Attached after Prepare, so the Ready from connecting is not among the recorded statuses.
    m_events.Attach(manager);
    manager.OnUploadChange = [this](TVLManager&, TVLShareRequest* request) { m_uploadChanges.push_back(request); };
  }
  // Writes the content into the files folder and returns the path to share.
  std::string File(const std::string& name, const std::string& content) {
    const std::string path = (m_folder / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static bool Ended(const TVLShareRequest& request) {
    // RunningUploads is process-wide, so an upload counts as ended only once no upload thread is
    // left running.
    return (request.Share().State() == vssStoped || request.Share().State() == vssFinished) &&
           TVLShareRequest::RunningUploads() == 0;
  }
  size_t ChangesOf(const TVLShareRequest* request) const {
    return static_cast<size_t>(std::count(m_uploadChanges.begin(), m_uploadChanges.end(), request));
  }

  std::filesystem::path m_folder;
  test::TTestMainLoop m_loop;
  TRecorder m_events;
  std::vector<TVLShareRequest*> m_uploadChanges;
};

// The state-to-status table, for the current request and for another one.
TEST_F(ManagerUploadTest, RequestChangedTable) {
  TVLManager manager;  // no main thread call: the requests' own threads end at their first change
  // Paths that do not exist, so both uploads fail at once and their threads finish.
  const auto current = TVLShareRequest::Create(manager.ShareHost(), "/nonexistent/current");
  const auto other = TVLShareRequest::Create(manager.ShareHost(), "/nonexistent/other");
  // Started last, current becomes the manager's current request, while other stays an ordinary
  // started request.
  manager.StartUpload(other);
  manager.StartUpload(current);
  ASSERT_TRUE(m_loop.RunUntil([] { return TVLShareRequest::RunningUploads() == 0; }));
  EXPECT_EQ(manager.CurrentRequest(), current);
  m_events.Attach(manager);
  manager.OnUploadChange = [this](TVLManager&, TVLShareRequest* request) { m_uploadChanges.push_back(request); };

  using S = std::vector<TVLManagerStatus>;
  const struct {
    TVLShareState State;
    TVLErrorKind Error;
    S Current;     // statuses fired from vlmsUploading for the current request
    bool Passed;   // whether another request's change reaches OnUploadChange
  } cases[] = {
      {vssPending, vekNone, {}, false},
      {vssInitializing, vekNone, {vlmsStartingUpload}, false},
      {vssChecking, vekNone, {}, false},
      {vssChecked, vekNone, {}, false},
      {vssPreparing, vekNone, {}, false},
      {vssRunning, vekNone, {}, false},  // already uploading: nothing fires
      {vssPaused, vekNone, {}, false},
      {vssStoped, vekNone, {vlmsReady}, false},
      {vssStoped, vekFailedAuthentication, {vlmsUploadError, vlmsReady}, false},
      {vssFinished, vekNone, {vlmsReady}, false},
      {vssDeleting, vekNone, {}, true},
      {vssDeletingFailed, vekNone, {}, true},
      {vssDeletingFinished, vekNone, {}, true},
  };
  for (const auto& c : cases) {
    for (TVLShareRequest* request : {current.get(), other.get()}) {
      // The status is reset to Uploading before each row, so the expected statuses are the ones
      // fired from there.
      manager.SetStatus(vlmsUploading);
      m_events.Statuses.clear();
      m_uploadChanges.clear();
      request->Share().SetError(c.Error);
      request->Share().SetState(c.State);
      manager.RequestChanged(*request);
      const bool isCurrent = request == current.get();
      EXPECT_EQ(m_events.Statuses, isCurrent ? c.Current : S{}) << c.State << " current " << isCurrent;
      // The current request's change always reaches OnUploadChange; another request's change does
      // so only in the deleting states.
      EXPECT_EQ(m_uploadChanges.size(), isCurrent || c.Passed ? 1u : 0u) << c.State << " current " << isCurrent;
    }
  }
}

TEST_F(ManagerUploadTest, ShareOnlyWhenReady) {
  TVLManager manager;
  const auto request = TVLShareRequest::Create(manager.ShareHost(), File("a.json", "{}"));
  // The manager was never prepared, so Share refuses with -1 and sets no current request.
  EXPECT_EQ(manager.Share(request), -1);
  EXPECT_EQ(manager.CurrentRequest(), nullptr);
  // The refused request is not kept anywhere and has not started.
  EXPECT_EQ(request.use_count(), 1) << "a refused request stays its creator's alone";
  EXPECT_EQ(request->Share().State(), vssPending);
}

// An upload through the manager, read back by the Node decoder; the status runs through starting,
// uploading and ready, and a second share is refused meanwhile.
TEST_F(ManagerUploadTest, UploadEndToEnd) {
  TVLManager manager;
  ASSERT_NO_FATAL_FAILURE(Connect(manager));
  const std::string path = File("Config.json", RandomJSON(2500000, 11));
  const auto request = TVLShareRequest::Create(manager.ShareHost(), path);
  ASSERT_EQ(manager.Share(request), 0);
  EXPECT_EQ(manager.CurrentRequest(), request);
  int refused = 0;
  // Once the status is Uploading a second share is tried, exactly once, while the first is still
  // running.
  ASSERT_TRUE(m_loop.RunUntil([&] {
    if (manager.Status() == vlmsUploading && refused == 0)
      refused = manager.Share(TVLShareRequest::Create(manager.ShareHost(), path));
    return Ended(*request);
  }));
  EXPECT_EQ(refused, -1) << "no second share while one uploads";
  ASSERT_EQ(request->Share().State(), vssFinished) << GetErrorKindName(request->Share().Error());
  EXPECT_EQ(m_events.Statuses, (std::vector<TVLManagerStatus>{vlmsStartingUpload, vlmsUploading, vlmsReady}));
  // The start plus each notification on the way means more than six changes reach OnUploadChange
  // for this request.
  EXPECT_GT(ChangesOf(request.get()), 6u) << "the start and every notification";
  EXPECT_GE(request->File_().PartCount(), 3);
  EXPECT_EQ(request->File_().Recipe, std::vector<std::string>{"deflateRaw"});
  // The history record's name starts with the device ID from the account file.
  EXPECT_EQ(request->HistoryFileName().rfind("0A1B2C3D_", 0), 0u);
  EXPECT_EQ(request->PrivateKey(), m_key);

  int status = -1;
  auto decoded = test::RunShareDecoder({"share", Origin(), m_key, request->HistoryFileName(), path}, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(decoded["match"], "1");
  EXPECT_EQ(decoded["name"], "Config.json");
  EXPECT_EQ(decoded["FN"], request->Share().FileName());
}

TEST_F(ManagerUploadTest, UploadErrorThenReady) {
  TVLManager manager;
  ASSERT_NO_FATAL_FAILURE(Connect(manager));
  const struct {
    const char* Name;
    int FailNth;  // the stored name that answers 401; 0: none
    TVLErrorKind Error;
    std::vector<TVLManagerStatus> Statuses;
  } cases[] = {
      {"missing file", 0, vekFileNotFound, {vlmsStartingUpload, vlmsUploadError, vlmsReady}},
      {"401 on a part", 3, vekFailedAuthentication,
       {vlmsStartingUpload, vlmsUploading, vlmsUploadError, vlmsReady}},
  };
  for (const auto& c : cases) {
    HubConfig("");
    if (c.FailNth) HubFailNth(c.FailNth, 401, 1000);
    m_events.Statuses.clear();
    // The missing-file case fails before any part is sent, so Uploading never appears in its
    // statuses.
    const std::string path = c.FailNth ? File("parts.bin", RandomBytes(4 * 524288, 12)) : (m_folder / "missing").string();
    const auto request = TVLShareRequest::Create(manager.ShareHost(), path);
    ASSERT_EQ(manager.Share(request), 0) << c.Name;
    ASSERT_TRUE(m_loop.RunUntil([&] { return Ended(*request); })) << c.Name;
    EXPECT_EQ(request->Share().Error(), c.Error) << c.Name;
    EXPECT_EQ(m_events.Statuses, c.Statuses) << c.Name;
  }
}

// Two shares before the first one's first change reaches the main thread: both run, the second is
// the current one and only its changes move the status.
TEST_F(ManagerUploadTest, TwoSharesBeforeTheFirstNotification) {
  TVLManager manager;
  ASSERT_NO_FATAL_FAILURE(Connect(manager));
  const auto first = TVLShareRequest::Create(manager.ShareHost(), File("first.bin", RandomBytes(3 * 524288, 13)));
  const auto second = TVLShareRequest::Create(manager.ShareHost(), File("second.bin", RandomBytes(3 * 524288, 14)));
  ASSERT_EQ(manager.Share(first), 0);
  // The first share has not yet changed the status on the main thread, so the manager is still
  // ready and accepts a second share.
  ASSERT_EQ(manager.Share(second), 0) << "the status is still ready";
  EXPECT_EQ(manager.CurrentRequest(), second);
  ASSERT_TRUE(m_loop.RunUntil([&] { return Ended(*first) && Ended(*second); }));
  EXPECT_EQ(first->Share().State(), vssFinished);
  EXPECT_EQ(second->Share().State(), vssFinished);
  // Its only change is its start: once second is current, first's own changes are ignored.
  EXPECT_EQ(ChangesOf(first.get()), 1u) << "only its start: its own changes are ignored";
  EXPECT_GT(ChangesOf(second.get()), 1u);
  EXPECT_EQ(m_events.Statuses, (std::vector<TVLManagerStatus>{vlmsStartingUpload, vlmsUploading, vlmsReady}));
}

// The compressed copies of running uploads.
int CopiesLeft() {
  std::error_code error;
  int copies = 0;
  // The error_code overload turns a missing ".uploads" folder into a count of zero instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(UserConfigurationFolder + ".uploads", error))
    if (entry.path().filename().string().rfind("share-", 0) == 0) ++copies;
  return copies;
}

// A sign-out while an upload retries a hub that answers 500, at each of the three stores that
// retry for minutes: the upload stops at once (as no answer would stop it), nothing of it
// reaches the hub once SignOut has returned, its compressed copy goes and no history record is
// stored. The manager goes back to ready, and the next session's upload goes through.
TEST_F(ManagerUploadTest, SignOutDuringTheRetriesEndsTheUpload) {
  using S = std::vector<TVLManagerStatus>;
  const struct {
    const char* Name;
    int FailNth;  // the stored name that answers 500: 1 the first manifest, 2 the one part, 3 the
                  // history record
    S Statuses;
  } cases[] = {
      {"the first manifest", 1, {vlmsStartingUpload, vlmsUploadError, vlmsReady}},
      {"the part", 2, {vlmsStartingUpload, vlmsUploading, vlmsUploadError, vlmsReady}},
      {"the history record", 3, {vlmsStartingUpload, vlmsUploading, vlmsUploadError, vlmsReady}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    HubConfig("");
    HubFailNth(c.FailNth, 500, 1000);
    // Only log entries after this sequence belong to this case, so earlier cases' requests are not
    // counted.
    const int before = HubLog().empty() ? 0 : HubLog().back().Sequence;
    auto manager = std::make_unique<TVLManager>();
    ASSERT_NO_FATAL_FAILURE(Connect(*manager));
    m_events.Statuses.clear();
    const auto request = TVLShareRequest::Create(manager->ShareHost(), File("Config.json", RandomJSON(20000, 31)));
    ASSERT_EQ(manager->Share(request), 0);
    // The upload's cancellation is the manager's session, which is how SignOut reaches it.
    EXPECT_EQ(request->Cancellation(), manager->Session());
    // The failing name's stores: it is the nth distinct name stored since the hub was set.
    const auto failingAttempts = [&] {
      std::vector<std::string> names;
      int attempts = 0;
      for (const test::THubLogEntry& entry : HubLog()) {
        if (entry.Sequence <= before || entry.Method != "POST") continue;
        const std::string name = entry.Path.substr(entry.Path.rfind('/') + 1);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        if (names.size() >= size_t(c.FailNth) && name == names[size_t(c.FailNth) - 1]) ++attempts;
      }
      return attempts;
    };
    // Two attempts on the failing name show that the upload is in its retry loop before the
    // sign-out.
    ASSERT_TRUE(m_loop.RunUntil([&] { return failingAttempts() >= 2; }));
    EXPECT_EQ(CopiesLeft(), 1) << "the compressed copy, while the upload runs";

    EXPECT_TRUE(manager->SignOut());
    // Every request the hub logs after the sign-out would have a higher sequence than this.
    const int last = HubLog().back().Sequence;
    ASSERT_TRUE(m_loop.RunUntil([&] { return Ended(*request); }, std::chrono::seconds(10)))
        << "180 attempts a second apart would take three minutes";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // longer than the pause
    for (const test::THubLogEntry& entry : HubLog())
      EXPECT_LE(entry.Sequence, last) << entry.Method << " " << entry.Path << " after the sign-out";
    EXPECT_EQ(request->Share().State(), vssStoped);
    EXPECT_EQ(request->Share().Error(), vekTemporarilyUnavailable);
    EXPECT_EQ(CopiesLeft(), 0);
    // The total request count equals the last sequence, and nothing stored under the device-ID
    // prefix means no history record was written.
    EXPECT_EQ(Control("/hub-count?prefix=0A1B2C3D_"), R"({"requests":)" + std::to_string(last) + R"(,"prefixed":0})")
        << "no history record";
    EXPECT_EQ(m_events.Statuses, c.Statuses);

    // The next session starts afresh: nothing of it is cancelled.
    HubConfig("");
    // The cancelled session was replaced, so a new upload is not born cancelled.
    EXPECT_FALSE(manager->Session()->Cancelled());
    // SignOut deleted the account file, so it is written again before the next Prepare.
    WriteAccount(AccountText(m_key, Origin()));
    ASSERT_EQ(manager->Prepare(), vekNone);
    const auto next = TVLShareRequest::Create(manager->ShareHost(), File("Config.json", RandomJSON(20000, 32)));
    ASSERT_EQ(manager->Share(next), 0);
    ASSERT_TRUE(m_loop.RunUntil([&] { return Ended(*next); }));
    EXPECT_EQ(next->Share().State(), vssFinished) << GetErrorKindName(next->Share().Error());
    EXPECT_EQ(CopiesLeft(), 0);
  }
}

// The manager goes (the window closes) while an upload runs: the upload neither reaches it nor
// waits for the main thread, and ends on its own.
TEST_F(ManagerUploadTest, ManagerFreedDuringUpload) {
  // Every hub answer is delayed, so the upload is still running when the manager is freed.
  HubConfig("delayMs=200");
  auto manager = std::make_unique<TVLManager>();
  ASSERT_NO_FATAL_FAILURE(Connect(*manager));
  const auto request = TVLShareRequest::Create(manager->ShareHost(), File("parts.bin", RandomBytes(8 * 524288, 15)));
  ASSERT_EQ(manager->Share(request), 0);
  ASSERT_TRUE(m_loop.RunUntil([&] { return request->Share().State() == vssRunning; }));
  // Freeing the manager in the middle of the upload must not block waiting on the upload or on the
  // main loop.
  manager.reset();
  ASSERT_TRUE(m_loop.RunUntil([] { return TVLShareRequest::RunningUploads() == 0; }));
  // Fewer than eight parts arrived, so the upload ended early rather than running to completion.
  EXPECT_LT(request->File_().UploadedPartCount(), 8);
  // The recorder outlives the manager, so the destructor's None is the last status recorded.
  EXPECT_EQ(m_events.Statuses.back(), vlmsNone);
}

}  // namespace
}  // namespace kv
