#include "sharing/update_information.h"

#include <gtest/gtest.h>

#include <memory>

#include "sharing/http_client.h"
#include "sharing/sharing_settings.h"
#include "tests/sharing/standin.h"

namespace kv {
namespace {

// Runs StartNetwork once, at static initialisation. The comma turns it into a bool that the
// fixture asserts.
const bool NetworkStarted = (StartNetwork(), true);

// Compares the six members these tests set.
bool SameRecord(const TVLUpdateInformation& a, const TVLUpdateInformation& b) {
  return a.CurrentVersion == b.CurrentVersion && a.MinVersion == b.MinVersion && a.VersionString == b.VersionString &&
         a.Message == b.Message && a.DownloadURL == b.DownloadURL && a.URL == b.URL;
}

TEST(UpdateInformation, ReadsOneObjectOnly) {
  TVLUpdateInformation full;
  full.CurrentVersion = 14;
  full.MinVersion = -2;
  full.VersionString = "1.2.0";
  full.Message = "line\none";
  full.DownloadURL = "https://dl.example/v";
  full.URL = "https://www.example/u";
  TVLUpdateInformation fourteen;
  fourteen.CurrentVersion = 14;
  TVLUpdateInformation linkOnly = fourteen;
  linkOnly.URL = "https://www.example/u";
  // Key names match regardless of case, and the first match wins, so
  // {"currentversion":14,"CurrentVersion":15} gives 14. Braces inside nested strings are skipped.
  // Null gives the default value. A wrong type, a fraction, a value beyond 32 bits, leading or
  // trailing text, or a second object rejects the whole record.
  const struct {
    const char* body;
    std::optional<TVLUpdateInformation> expected;
  } cases[] = {
      {R"({"CurrentVersion":14,"Other":"ignored"})", fourteen},
      {" {\"CurrentVersion\": 14, \"Nested\": {\"a\": [1, \"}\"]}}\r\n", fourteen},
      {R"({"currentversion":14,"CurrentVersion":15})", fourteen},
      {"{}", TVLUpdateInformation{}},
      {R"({"CurrentVersion":null,"VersionString":""})", TVLUpdateInformation{}},
      // null texts are empty ones, not the word "null".
      {R"({"CurrentVersion":14,"VersionString":null,"Message":null,"DownloadURL":null,"URL":"https://www.example/u"})",
       linkOnly},
      {R"({"CurrentVersion":14,"MinVersion":-2,"VersionString":"1.2.0","Message":"line\none",)"
       R"("DownloadURL":"https://dl.example/v","URL":"https://www.example/u"})",
       full},
      {"not json", std::nullopt},
      {"", std::nullopt},
      {"[]", std::nullopt},
      {"null", std::nullopt},
      {"5", std::nullopt},
      {R"(text {"CurrentVersion":14})", std::nullopt},
      {R"({"CurrentVersion":14} trailing)", std::nullopt},
      {R"({"CurrentVersion":14}{})", std::nullopt},
      {R"({"CurrentVersion":14)", std::nullopt},
      {R"({"CurrentVersion":"fourteen"})", std::nullopt},
      {R"({"CurrentVersion":14.5})", std::nullopt},
      {R"({"MinVersion":4294967296})", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<TVLUpdateInformation> read = ReadUpdateInformation(c.body);
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.body;
    if (read) {
      EXPECT_TRUE(SameRecord(*read, *c.expected)) << c.body;
    }
  }
}

// The version text goes whole into the "new version" box: a long one is cut when the record is
// read, never inside a UTF-8 character, and the other members are left as they are.
TEST(UpdateInformation, ALongVersionTextIsCutWhenTheRecordIsRead) {
  // Exactly MaxVersionStringSize bytes is the most that is kept.
  const std::string bound(MaxVersionStringSize, 'v');
  const std::string shorter(MaxVersionStringSize - 1, 'v');
  const struct {
    std::string version;  // as the JSON string's content
    std::string expected;
  } cases[] = {
      {"1.2.0", "1.2.0"},
      {bound, bound},
      {bound + "w", bound},
      {std::string(8 << 20, 'v'), bound},
      {shorter + "\xC3\xA9", shorter},        // the two-byte character would cross the bound
      {shorter + "\\u00e9tail", shorter},     // the same one written as an escape
      {shorter + "\\n", shorter + "\n"},
      {std::string(MaxVersionStringSize - 2, 'v') + "\xC3\xA9x", std::string(MaxVersionStringSize - 2, 'v') + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    const std::string body = R"({"CurrentVersion":14,"VersionString":")" + c.version +
                             R"(","Message":")" + std::string(100000, 'm') + R"(","URL":"https://www.example/u"})";
    const std::optional<TVLUpdateInformation> read = ReadUpdateInformation(body);
    ASSERT_TRUE(read.has_value()) << c.version.substr(0, 80);
    EXPECT_EQ(read->VersionString, c.expected) << c.version.substr(0, 80);
    EXPECT_EQ(read->CurrentVersion, 14);
    EXPECT_EQ(read->Message.size(), 100000u);
    EXPECT_EQ(read->URL, "https://www.example/u");
  }
}

TEST(UpdateInformation, CacheTextStartsWithClassName) {
  TVLCache cache;
  cache.UpdateInformation.CurrentVersion = 14;
  cache.UpdateInformation.MinVersion = 13;
  cache.UpdateInformation.VersionString = "1.2 \"beta\"";
  cache.UpdateInformation.URL = "https://www.example/u\\\x01";
  EXPECT_EQ(cache.ToJSON(),
            R"({"ClassName":"TVLCache","UpdateInformation":{"ClassName":"TVLUpdateInformation",)"
            R"("CurrentVersion":14,"MinVersion":13,"VersionString":"1.2 \"beta\"","Message":"",)"
            R"("DownloadURL":"","URL":"https://www.example/u\\\u0001"}})");
  // The text reads back as the record it holds.
  const std::string json = cache.ToJSON();
  const size_t inner = json.find("{\"ClassName\":\"TVLUpdateInformation\"");
  // The slice drops the outer object's closing brace. ReadUpdateInformation accepts the inner
  // object's extra ClassName member.
  const auto back = ReadUpdateInformation(std::string_view(json).substr(inner, json.size() - inner - 1));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(SameRecord(*back, cache.UpdateInformation));
}

// The scheme is fixed to https, so the stand-in's HTTPS twin plays the maker's host.
class UpdateInformationTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(NetworkStarted);
    s_certificate = std::make_unique<test::TTestCertificate>();
    s_standIn = std::make_unique<test::TStandIn>(s_certificate.get());
    TNetwork::CAFile = s_certificate->CertFile;
    s_savedDomain = MakerDomain;
    // The host and port of the HTTPS twin take the place of the maker's domain.
    MakerDomain = "127.0.0.1:" + std::to_string(s_standIn->HttpsPort);
  }
  static void TearDownTestSuite() {
    MakerDomain = s_savedDomain;
    TNetwork::CAFile.clear();
    s_standIn.reset();
    s_certificate.reset();
  }

  static void SetAnswer(int status, const std::string& body) {
    int32_t got = 0;
    std::string reply;
    ASSERT_TRUE(TNetwork::Request(s_standIn->HttpURL("/set-update?status=" + std::to_string(status)), got, reply, {},
                                  "POST", body, "application/json"));
  }

  static inline std::unique_ptr<test::TTestCertificate> s_certificate;
  static inline std::unique_ptr<test::TStandIn> s_standIn;
  static inline std::string s_savedDomain;
};

TEST_F(UpdateInformationTest, AnswersOfTheHost) {
  TVLUpdateInformation fourteen;
  fourteen.CurrentVersion = 14;
  const struct {
    int status;
    const char* body;
    std::optional<TVLUpdateInformation> expected;
  } cases[] = {
      {200, R"({"CurrentVersion":14,"Unknown":"x"})", fourteen},
      {200, "{}", TVLUpdateInformation{}},
      {200, "not json", std::nullopt},
      {200, "[]", std::nullopt},
      {404, R"({"CurrentVersion":14})", std::nullopt},
      {302, R"({"CurrentVersion":14})", std::nullopt},
  };
  for (const auto& c : cases) {
    SetAnswer(c.status, c.body);
    const std::optional<TVLUpdateInformation> got = GetUpdateInformation();
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.status << " " << c.body;
    if (got) {
      EXPECT_TRUE(SameRecord(*got, *c.expected)) << c.body;
    }
  }
}

TEST_F(UpdateInformationTest, NoAnswerGivesNone) {
  const std::string saved = MakerDomain;
  MakerDomain = "127.0.0.1:" + std::to_string(s_standIn->HttpPort);  // plain HTTP where TLS is spoken
  EXPECT_FALSE(GetUpdateInformation().has_value());
  // EXPECT rather than ASSERT above lets this restore run even when the check fails.
  MakerDomain = saved;
}

// A host that drips its answer holds a check only until the request's deadline; the next check
// asks afresh.
TEST_F(UpdateInformationTest, DrippingHostGivesNoneAtTheDeadline) {
  const test::TRequestDeadline deadline(2000);
  SetAnswer(200, R"({"CurrentVersion":14})");
  int32_t got = 0;
  std::string reply;
  // Only the first request to /update-status is dripped.
  ASSERT_TRUE(TNetwork::Request(s_standIn->HttpURL("/drip-config?match=/update-status&count=1"), got, reply, {},
                                "GET", {}, {}));
  // The dripped check ends at the 2-second deadline with no record.
  EXPECT_FALSE(GetUpdateInformation().has_value());
  const std::optional<TVLUpdateInformation> next = GetUpdateInformation();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->CurrentVersion, 14);
}

}  // namespace
}  // namespace kv
