#include "sharing/gaia.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/json_text.h"
#include "sharing/codecs.h"
#include "sharing/http_client.h"
#include "sharing/json_members.h"
#include "tests/sharing/hub_standin.h"

namespace kv {
namespace {

using test::NewKey;

// A claim of a hub token ("v1:" and a web token) as the member reader gives it.
std::string TokenClaim(std::string_view token, std::string_view name) {
  // After "v1:" comes header.payload.signature; the claims are the middle part. For "v1:aa.bbb.c",
  // dot1 is 2 and dot2 is 6, so the substring is "bbb" at offset 3 with length 6 - 2 - 1 = 3.
  token.remove_prefix(3);
  const size_t dot1 = token.find('.');
  const size_t dot2 = token.find('.', dot1 + 1);
  const std::array<std::string_view, 1> names = {name};
  std::vector<std::string> values;
  // A claim that is missing or cannot be read comes back as an empty string, so callers test for
  // empty first.
  if (!ReadJSONMembers(Base64URLDecode(token.substr(dot1 + 1, dot2 - dot1 - 1)), names, values)) return {};
  return values[0];
}

TEST(GaiaHubAddressTest, HostDropsOneDelimiterAndUrlsJoinTheirParts) {
  // SetHost drops one trailing "/" or "\\" only: "//" keeps one slash, and an empty host stays
  // empty.
  const std::pair<std::string, std::string> hosts[] = {
      {"https://hub.example/", "https://hub.example"},
      {"https://hub.example//", "https://hub.example/"},
      {"https://hub.example\\", "https://hub.example"},
      {"https://hub.example", "https://hub.example"},
      {"", ""},
  };
  for (const auto& [given, kept] : hosts) {
    TGaiaHub hub;
    hub.SetHost(given);
    EXPECT_EQ(hub.Host(), kept) << given;
  }
  // The same text again changes nothing, so a kept "/" stays.
  TGaiaHub hub;
  hub.SetHost("https://hub.example//");
  hub.SetHost("https://hub.example/");
  EXPECT_EQ(hub.Host(), "https://hub.example/");

  // Address is the address of the key's public key; GetURL with true builds the store form host +
  // "/store/" + address + "/" + name.
  const IECPrivateKeyParameters key = NewKey();
  hub.SetHost("https://hub.example");
  hub.SetPrivateKey(key);
  const std::string address = TCrypto::AddressOf(TCrypto::PublicKeyOf(key));
  EXPECT_EQ(hub.Address(), address);
  EXPECT_EQ(hub.GetURL("abc_1", true), "https://hub.example/store/" + address + "/abc_1");
  // ConnectWith sets the read prefix and the challenge without asking the hub. The read form of
  // GetURL then adds "/" even after a prefix that ends in "/", hence the "//" below.
  hub.ConnectWith("https://read.example/p/", "challenge");
  EXPECT_EQ(hub.UrlPerfix(), "https://read.example/p/");
  EXPECT_EQ(hub.GetURL("abc_1", false), "https://read.example/p//" + address + "/abc_1");

  // Setting another key replaces the address, so the address follows the current key.
  const IECPrivateKeyParameters other = NewKey();
  hub.SetPrivateKey(other);
  EXPECT_EQ(hub.Address(), TCrypto::AddressOf(TCrypto::PublicKeyOf(other)));
}

// Hub addresses and read prefixes go into request lines and share links: a web address with a
// host, nothing that could carry a second header line, a password or a broken-off link.
TEST(GaiaHubAddressTest, OnlyWebAddressesCount) {
  // Each case pairs a URL with the expected IsWebURL verdict. The scheme must be http or https in
  // any case, and the host must be non-empty with no user info, percent escapes or backslash. A
  // port must be digits from 1 to 65535, and IPv6 hosts must be closed brackets. No space, quote,
  // control byte or non-ASCII byte may appear anywhere.
  const std::pair<std::string_view, bool> cases[] = {
      {"http://hub.example", true},
      {"HTTPS://hub.example", true},
      {"https://hub.example/", true},
      {"http://127.0.0.1:9/read/", true},
      {"https://hub.example:65535/a/b?c=d&e=%20#f", true},
      {"http://[::1]:3000/read", true},
      {"http://[::1]", true},
      {"https://gaia-1.hub_x.example~/p/(1);,+*!$=", true},
      {"ftp://hub.example", false},
      {"file:///etc", false},
      {"httpx://hub", false},
      {"", false},
      {"hub.example", false},
      {"https://", false},
      {"https:///path", false},
      {"http://:80/", false},
      {"http://?q", false},
      {"http://127.0.0.1:9/\r\nX-Injected: 1", false},
      {"http://host/a b\"c", false},
      {"http://host/a\"b", false},
      {"http://host/a'b", false},
      {"http://host/\tx", false},
      {std::string_view("http://host/\0x", 14), false},
      {"http://host/\x7f", false},
      {"http://host/\xc3\xa9", false},
      {"http://host/<b>", false},
      {"http://user:pw@host", false},
      {"http://user@host/", false},
      {"http://@host/", false},
      {"http://host:/", false},
      {"http://host:0/", false},
      {"http://host:65536/", false},
      {"http://host:123456/", false},
      {"http://host:8a/", false},
      {"http://ho%73t/", false},
      {"http://host\\x/", false},
      {"http://[::1/", false},
      {"http://[]/", false},
      {"http://[::1]x/", false},
      {"http://[::g]/", false},
  };
  for (const auto& [url, web] : cases) EXPECT_EQ(IsWebURL(url), web) << url;
}

TEST(GaiaHubAddressTest, TokenWithoutKeyThrows) {
  TGaiaHub hub;
  // No private key has been set, so the token cannot be signed and MakeToken throws instead of
  // returning an empty token.
  EXPECT_THROW(static_cast<void>(hub.MakeToken("challenge")), TVLCryptoError);
}

class GaiaHubTest : public test::HubStandInTest {
 protected:
  void SetUp() override {
    // An empty configuration is set before each test, so an option from an earlier test does not
    // carry over. The host ends in "/" to show that the token's hubUrl is stored without it.
    HubConfig("");
    m_hub.SetPrivateKey(NewKey());
    m_hub.SetHost(Origin() + "/");
  }

  TGaiaHub m_hub;
};

TEST_F(GaiaHubTest, HubInfoVariants) {
  struct TCase {
    const char* Info;
    bool Fetched;
  };
  // A 404 answer, a body that is not JSON, or an "ftp" read prefix makes the fetch fail. An
  // "empty" answer still counts as fetched.
  const TCase cases[] = {{"404", false}, {"notjson", false}, {"ftp", false}, {"empty", true}, {"normal", true}};
  for (const TCase& c : cases) {
    HubConfig(std::string("info=") + c.Info);
    // Known values are set first so that each failed fetch can be checked to leave them unchanged.
    m_hub.ConnectWith("http://kept.example", "kept");
    const std::string keptToken = m_hub.Token();
    EXPECT_EQ(m_hub.FetchHubInfo(), c.Fetched) << c.Info;
    EXPECT_EQ(HubStats().InfoRequests, 1) << c.Info;
    if (!c.Fetched) {
      EXPECT_EQ(m_hub.UrlPerfix(), "http://kept.example") << c.Info;
      EXPECT_EQ(m_hub.ChallengeText(), "kept") << c.Info;
      EXPECT_TRUE(m_hub.Token() == keptToken) << c.Info;  // tokens are not printed
    }
  }
  // The last case answered with extra members and a prefix ending in "/".
  EXPECT_EQ(m_hub.UrlPerfix(), Origin() + "/read");
  // The challenge is kept as the raw JSON text of the array, not as parsed items.
  EXPECT_EQ(m_hub.ChallengeText(), R"(["gaiahub","0","127.0.0.1","blockstack_storage_please_sign"])");

  // A fetch that succeeds but holds no members clears the prefix and the challenge instead of
  // keeping the old ones.
  HubConfig("info=empty");
  EXPECT_TRUE(m_hub.FetchHubInfo());
  EXPECT_EQ(m_hub.UrlPerfix(), "");
  EXPECT_EQ(m_hub.ChallengeText(), "");
}

// A read prefix goes into every share link: one that is no real web address is refused where
// it enters, and the hub counts as unreachable.
TEST_F(GaiaHubTest, ReadPrefixesThatAreNoWebAddressesAreRefused) {
  const auto queryText = [](std::string_view text) {
    std::string out;
    for (const char c : text) {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
      out += code;
    }
    return out;
  };
  const std::pair<std::string, bool> cases[] = {
      {Origin() + "/read/\r\nX-Injected: 1", false},
      {"http://user:pw@127.0.0.1/read", false},
      {"http://127.0.0.1/a b\"c", false},
      {"http:///read", false},
      {"https://read.example/p/", true},
  };
  for (const auto& [prefix, taken] : cases) {
    HubConfig("prefix=" + queryText(prefix));
    TGaiaHub hub;
    hub.SetPrivateKey(NewKey());
    hub.SetHost(Origin());
    // A refused prefix makes Connect fail and leaves UrlPerfix empty. The accepted one loses its
    // trailing "/".
    EXPECT_EQ(hub.Connect(), taken) << prefix;
    EXPECT_EQ(hub.UrlPerfix(), taken ? "https://read.example/p" : "") << prefix;
    // The refusal happens after the single information request, with no retry.
    EXPECT_EQ(HubStats().InfoRequests, 1) << prefix;
  }
}

TEST_F(GaiaHubTest, ConnectAsksOnlyUntilPrefixAndChallengeAreKnown) {
  ASSERT_TRUE(m_hub.Connect());
  const std::string first = m_hub.Token();
  // A second Connect reuses the known prefix and challenge, so no new information request is made,
  // but it makes a new token.
  ASSERT_TRUE(m_hub.Connect());
  EXPECT_EQ(HubStats().InfoRequests, 1);
  EXPECT_TRUE(m_hub.Token() != first);
  EXPECT_EQ(m_hub.GetURL("n", false), Origin() + "/read/" + m_hub.Address() + "/n");

  // With an empty answer the prefix stays unknown, so each Connect asks again: two calls give two
  // requests.
  HubConfig("info=empty");
  TGaiaHub empty;
  empty.SetPrivateKey(NewKey());
  empty.SetHost(Origin());
  EXPECT_TRUE(empty.Connect());
  EXPECT_TRUE(empty.Connect());
  EXPECT_EQ(HubStats().InfoRequests, 2);
}

// Nor is a host with user information, which would reach the hub as a Basic authorization.
TEST_F(GaiaHubTest, HostsThatAreNoWebAddressesAreNotAsked) {
  const std::string port = std::to_string(s_standIn->HttpPort);
  for (const std::string& host : {"ftp://127.0.0.1:" + port, "http://user:pw@127.0.0.1:" + port}) {
    m_hub.SetHost(host);
    EXPECT_FALSE(m_hub.Connect()) << host;
    // Zero requests show that the host is refused before anything is sent.
    EXPECT_EQ(HubStats().InfoRequests, 0) << host;
  }
}

TEST_F(GaiaHubTest, TokenIsAcceptedAndCarriesFiveClaimsInOrder) {
  // The two times bound the "iat" claim made during Connect.
  const int64_t before = std::time(nullptr);
  ASSERT_TRUE(m_hub.Connect());
  const int64_t after = std::time(nullptr);
  std::string publicURL;
  EXPECT_EQ(m_hub.Upload("part_1", "payload", publicURL), 0);
  EXPECT_EQ(publicURL, Origin() + "/read/" + m_hub.Address() + "/part_1");
  const test::THubStats stats = HubStats("part_1");
  EXPECT_EQ(stats.Status, 202);
  EXPECT_EQ(stats.Claims, "gaiaChallenge,hubUrl,iss,salt,iat");
  // The creation time in seconds, as a JSON number.
  const std::string iat = TokenClaim(m_hub.Token(), "iat");
  ASSERT_FALSE(iat.empty());
  EXPECT_EQ(iat.find_first_not_of("0123456789"), std::string::npos) << iat;
  EXPECT_GE(std::stoll(iat), before);
  EXPECT_LE(std::stoll(iat), after);
  EXPECT_EQ(stats.Iss, TCrypto::PublicKeyToHex(TCrypto::PublicKeyOf(m_hub.PrivateKey())));
  EXPECT_EQ(stats.HubUrl, Origin());
  // The salt is 32 uppercase hex characters.
  ASSERT_EQ(stats.Salt.size(), 32u);
  EXPECT_EQ(stats.Salt.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // Without a given type an upload is sent as application/octet-stream.
  EXPECT_EQ(stats.ContentType, "application/octet-stream");

  std::string data;
  EXPECT_EQ(m_hub.Download("part_1", data), 0);
  EXPECT_EQ(data, "payload");

  EXPECT_EQ(m_hub.Upload("part_2", "{}", publicURL, "application/json"), 0);
  EXPECT_EQ(HubStats().ContentType, "application/json");
}

TEST_F(GaiaHubTest, TokenForAnotherAddressIsRejected) {
  ASSERT_TRUE(m_hub.Connect());
  TGaiaHub other;
  other.SetPrivateKey(NewKey());
  // m_hub's valid token is sent against another key's bucket, so the address in the path does not
  // match the token's issuer.
  const std::array<std::string, 1> headers = {"Authorization: bearer " + m_hub.Token()};
  int32_t status = 0;
  std::string body;
  const std::string url = Origin() + "/store/" + other.Address() + "/part_1";
  EXPECT_FALSE(TNetwork::Request(url, status, body, headers, "POST", "x", "text/plain"));
  EXPECT_EQ(status, 401);
}

TEST_F(GaiaHubTest, UploadResults) {
  struct TCase {
    const char* Name;
    bool Connected;
    int32_t Injected;  // answer to the first attempt, 0 for none
    int32_t Result;
    bool HasPublicURL;
  };
  const TCase cases[] = {
      {"accepted", true, 0, 0, true},
      {"created", true, 201, 1, true},
      {"unconnected", false, 0, 5, false},
      {"refused", true, 401, 5, false},
      {"too..far", true, 0, 3, false},
      {"unavailable", true, 503, 6, false},
  };
  for (const TCase& c : cases) {
    TGaiaHub hub;
    hub.SetPrivateKey(NewKey());
    hub.SetHost(Origin());
    if (c.Connected) {
      ASSERT_TRUE(hub.Connect());
    }
    if (c.Injected) HubFail(c.Name, c.Injected, 1);
    std::string publicURL = "stale";
    EXPECT_EQ(hub.Upload(c.Name, "bytes", publicURL), c.Result) << c.Name;
    EXPECT_EQ(!publicURL.empty(), c.HasPublicURL) << c.Name;
    std::string data;
    if (c.Connected) {
      // Result 2 is not found: only uploads the hub answered with 202 or 201 can be read back.
      EXPECT_EQ(hub.Download(c.Name, data), c.HasPublicURL ? 0 : 2) << c.Name << ": stored only when accepted";
    }
  }
}

// After another app revoked the bucket's tokens, the hub refuses tokens without a creation time
// or made before the revocation; ours, made afresh, still store. Other buckets are not touched.
TEST_F(GaiaHubTest, RevokedBucketTakesOnlyTokensMadeSince) {
  ASSERT_TRUE(m_hub.Connect());
  TGaiaHub other;
  other.SetPrivateKey(NewKey());
  other.SetHost(Origin());
  other.ConnectWith(m_hub.UrlPerfix(), m_hub.ChallengeText());
  const int64_t now = std::time(nullptr);
  // A token of hub's key, with "iat" when iat is not empty.
  const auto token = [](const TGaiaHub& hub, const std::string& iat) {
    std::string claims = "{";
    AppendJSONString(claims, "gaiaChallenge");
    claims += ':';
    AppendJSONString(claims, hub.ChallengeText());
    claims += ",\"hubUrl\":\"" + hub.Host() + "\",\"iss\":\"" +
              TCrypto::PublicKeyToHex(TCrypto::PublicKeyOf(hub.PrivateKey())) + "\",\"salt\":\"00\"";
    if (!iat.empty()) claims += ",\"iat\":" + iat;
    return "v1:" + TCrypto::SignJWT(claims + "}", hub.PrivateKey());
  };
  const auto store = [](const TGaiaHub& hub, const std::string& token) {
    const std::array<std::string, 1> headers = {"Authorization: bearer " + token};
    int32_t status = 0;
    std::string body;
    // Only the status matters here, so the success flag of Request is dropped.
    static_cast<void>(TNetwork::Request(hub.GetURL("n", true), status, body, headers, "POST", "x", "text/plain"));
    return status;
  };
  const struct {
    const char* Name;
    const TGaiaHub* Hub;
    std::string Token;
    int32_t Before, After;  // the hub's answer before and after the revocation
  } cases[] = {
      {"no creation time", &m_hub, token(m_hub, ""), 202, 401},
      {"made before", &m_hub, token(m_hub, std::to_string(now - 100)), 202, 401},
      {"made at the revocation", &m_hub, token(m_hub, std::to_string(now)), 202, 202},
      {"the hub's own", &m_hub, m_hub.Token(), 202, 202},
      {"another bucket, no creation time", &other, token(other, ""), 202, 202},
  };
  for (const auto& c : cases) EXPECT_EQ(store(*c.Hub, c.Token), c.Before) << c.Name;
  // Revocation at now covers m_hub's bucket only. A token whose "iat" equals now still passes,
  // while earlier tokens and tokens without "iat" are refused.
  ASSERT_EQ(HubRevokeAll(m_hub, now), 202);
  for (const auto& c : cases) EXPECT_EQ(store(*c.Hub, c.Token), c.After) << c.Name;

  // Tokens made from now on carry a later time: uploads go on.
  ASSERT_TRUE(m_hub.Connect());
  std::string publicURL;
  EXPECT_EQ(m_hub.Upload("after", "bytes", publicURL), 0);
}

// A null read prefix is no prefix: as with an absent one, the hub is asked again next time.
TEST_F(GaiaHubTest, NullReadPrefixIsNoPrefix) {
  // A JSON null prefix reads as empty, while the challenge is still taken from the same answer.
  HubConfig("info=null");
  ASSERT_TRUE(m_hub.FetchHubInfo());
  EXPECT_EQ(m_hub.UrlPerfix(), "");
  EXPECT_EQ(m_hub.ChallengeText(), R"(["gaiahub","0","127.0.0.1","blockstack_storage_please_sign"])");
  ASSERT_TRUE(m_hub.Connect());
  // With no prefix known, Connect asks again, giving a second request.
  EXPECT_EQ(HubStats().InfoRequests, 2);
}

TEST_F(GaiaHubTest, DownloadOfMissingObjectGivesNotFoundAndTheBody) {
  ASSERT_TRUE(m_hub.Connect());
  std::string data = "stale";
  // Result 2 comes with the hub's error body written into data, replacing "stale".
  EXPECT_EQ(m_hub.Download("missing", data), 2);
  EXPECT_NE(data.find("File not found"), std::string::npos) << data;
}

}  // namespace
}  // namespace kv
