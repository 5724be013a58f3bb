#include "sharing/http_client.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "sharing/json_members.h"
#include "tests/sharing/standin.h"

namespace kv {
namespace {

const bool NetworkStarted = (StartNetwork(), true);

struct TAnswer {
  bool Ok = false;
  int32_t Status = 0;
  std::string Body = "stale";
};

TAnswer Send(const std::string& url, const std::string& method = "GET", std::string_view data = {},
             std::string_view mimeType = {}, const std::vector<std::string>& headers = {},
             const TCancellation* cancellation = nullptr) {
  TAnswer answer;
  answer.Ok = TNetwork::Request(url, answer.Status, answer.Body, headers, method, data, mimeType, cancellation);
  return answer;
}

// Polls done every few milliseconds for at most limitMs; a guard against a hang, never a measure.
bool WaitFor(const std::function<bool()>& done, int limitMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The stand-in's record of the last request it got.
struct TSeen {
  std::string Method, Path, Headers;
  size_t BodyLength = 0;

  bool HasHeader(std::string_view name) const {
    std::string lower(1, '\n');
    for (const char c : Headers) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string line(1, '\n');
    line.append(name).append(1, ':');
    return lower.find(line) != std::string::npos;
  }
};

class NetworkTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(NetworkStarted);
    // Generous, as a loaded machine may be slow to answer; only the tests of failures shorten them.
    TNetwork::ConnectTimeoutMs = 10000;
    TNetwork::StallTimeoutSeconds = 30;
    s_certificate = std::make_unique<test::TTestCertificate>();
    s_standIn = std::make_unique<test::TStandIn>(s_certificate.get());
  }
  static void TearDownTestSuite() {
    s_standIn.reset();
    s_certificate.reset();
  }
  void TearDown() override {
    TNetwork::CAFile.clear();
    TNetwork::StallTimeoutSeconds = 30;
  }

  static std::string Url(const std::string& path) { return s_standIn->HttpURL(path); }

  static TSeen LastRequest() {
    const TAnswer answer = Send(Url("/last-request"));
    EXPECT_TRUE(answer.Ok);
    static constexpr std::array<std::string_view, 4> names = {"method", "path", "headers", "bodyLength"};
    std::vector<std::string> values;
    EXPECT_TRUE(ReadJSONMembers(answer.Body, names, values)) << answer.Body;
    TSeen seen{values[0], values[1], values[2]};
    seen.BodyLength = values[3].empty() ? 0 : std::stoul(values[3]);
    return seen;
  }

  // Requests to the stand-in's hub information since it started.
  static int HubInfoRequests() {
    const TAnswer answer = Send(Url("/hub-stats"));
    static constexpr std::array<std::string_view, 1> names = {"infoRequests"};
    std::vector<std::string> values;
    EXPECT_TRUE(ReadJSONMembers(answer.Body, names, values)) << answer.Body;
    return values[0].empty() ? -1 : std::stoi(values[0]);
  }

  static inline std::unique_ptr<test::TTestCertificate> s_certificate;
  static inline std::unique_ptr<test::TStandIn> s_standIn;
};

TEST(Network, StatusToResultTable) {
  const std::pair<int32_t, int32_t> cases[] = {
      {200, 0}, {202, 0}, {0, 1},   {100, 1}, {201, 1}, {204, 1}, {301, 1}, {400, 1}, {502, 1},
      {404, 2}, {403, 3}, {500, 4}, {401, 5}, {503, 6}, {-1, 1},
  };
  for (const auto& [status, result] : cases) EXPECT_EQ(TNetwork::StatusToResult(status), result) << status;
}

TEST_F(NetworkTest, GetSendsNoBody) {
  ASSERT_TRUE(Send(Url("/status/200"), "GET", "ignored", "text/plain").Ok);
  const TSeen seen = LastRequest();
  EXPECT_EQ(seen.Method, "GET");
  EXPECT_EQ(seen.BodyLength, 0u);
  EXPECT_FALSE(seen.HasHeader("content-type"));
  EXPECT_FALSE(seen.HasHeader("content-length"));
}

TEST_F(NetworkTest, EmptyPostHasNoTypeAndNoLength) {
  ASSERT_TRUE(Send(Url("/status/200"), "POST", "", "application/json").Ok);
  const TSeen seen = LastRequest();
  EXPECT_EQ(seen.Method, "POST");
  EXPECT_EQ(seen.BodyLength, 0u);
  EXPECT_FALSE(seen.HasHeader("content-type"));
  EXPECT_FALSE(seen.HasHeader("content-length"));
  EXPECT_FALSE(seen.HasHeader("transfer-encoding"));
}

// Above a megabyte libcurl would ask for "100 Continue" first and wait for it.
TEST_F(NetworkTest, PostSendsHeadersTypeAndWholeBodyWithoutExpect) {
  const std::string data(1536 * 1024, 'd');
  const std::vector<std::string> headers = {"Authorization: bearer v1:token", "X-Order: second"};
  ASSERT_TRUE(Send(Url("/status/202"), "POST", data, "application/octet-stream", headers).Ok);
  const TSeen seen = LastRequest();
  EXPECT_EQ(seen.Method, "POST");
  EXPECT_EQ(seen.BodyLength, data.size());
  EXPECT_NE(seen.Headers.find("Authorization: bearer v1:token\nX-Order: second"), std::string::npos) << seen.Headers;
  EXPECT_NE(seen.Headers.find("Content-Type: application/octet-stream"), std::string::npos) << seen.Headers;
  EXPECT_FALSE(seen.HasHeader("expect"));
}

// Only an exact "POST" carries a body.
TEST_F(NetworkTest, OtherMethodsSendNoBody) {
  ASSERT_TRUE(Send(Url("/status/200"), "PUT", "data", "text/plain").Ok);
  const TSeen seen = LastRequest();
  EXPECT_EQ(seen.Method, "PUT");
  EXPECT_EQ(seen.BodyLength, 0u);
}

TEST_F(NetworkTest, StatusDecidesTheResultAndTheBodyIsKept) {
  const struct {
    const char* path;
    bool ok;
    int32_t status;
    const char* body;
  } cases[] = {
      {"/status/200", true, 200, "status 200"},
      {"/status/202", true, 202, "status 202"},
      {"/status/201", true, 201, "status 201"},
      {"/status/204", true, 204, ""},
      {"/status/404?body=error%20page", false, 404, "error page"},
      {"/status/503", false, 503, "status 503"},
      {"/chunked?body=told%20in%20two%20pieces", true, 200, "told in two pieces"},
      {"/redirect", false, 302, "moved"},
  };
  for (const auto& c : cases) {
    const TAnswer answer = Send(Url(c.path));
    EXPECT_EQ(answer.Ok, c.ok) << c.path;
    EXPECT_EQ(answer.Status, c.status) << c.path;
    EXPECT_EQ(answer.Body, c.body) << c.path;
  }
  EXPECT_EQ(LastRequest().Path, "/redirect") << "the redirect was followed";
}

TEST_F(NetworkTest, BodyUpToTheCapIsTaken) {
  const TAnswer answer = Send(Url("/big?size=" + std::to_string(TNetwork::MaxBodySize) + "&chunked=1"));
  EXPECT_TRUE(answer.Ok);
  EXPECT_EQ(answer.Body.size(), static_cast<size_t>(TNetwork::MaxBodySize));
}

TEST_F(NetworkTest, NoCompleteAnswerGivesFalse500AndEmptyBody) {
  // Every case here fails, so a short stall limit cannot make one fail wrongly.
  TNetwork::StallTimeoutSeconds = 1;
  const test::TClosedPort closed;
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed.Port) + "/status/200";
  const std::string overCap = std::to_string(TNetwork::MaxBodySize + 1);
  const std::pair<std::string, const char*> cases[] = {
      {refused, "GET"},
      {refused, "POST"},
      {Url("/cut"), "GET"},
      {Url("/cut"), "POST"},
      {Url("/stall"), "GET"},
      {Url("/big?size=" + overCap), "GET"},
      {Url("/big?size=" + overCap + "&chunked=1"), "GET"},
      {"ftp://127.0.0.1:" + std::to_string(s_standIn->HttpPort) + "/", "GET"},
      {"file:///etc/hostname", "GET"},
  };
  for (const auto& [url, method] : cases) {
    const TAnswer answer = Send(url, method, "data", "text/plain");
    EXPECT_FALSE(answer.Ok) << method << " " << url;
    EXPECT_EQ(answer.Status, TNetwork::NoAnswerStatus) << method << " " << url;
    EXPECT_EQ(answer.Body, "") << method << " " << url;
  }
  EXPECT_EQ(TNetwork::StatusToResult(TNetwork::NoAnswerStatus), 4);
}

// A peer that sends a byte now and then never trips the stall limit: the deadline ends the
// request, as no answer. A body buys time in proportion to its size, so the same slow answer to
// a large upload still arrives.
TEST_F(NetworkTest, DrippingAnswerEndsAtTheDeadlineAsNoAnswer) {
  const test::TRequestDeadline deadline(1000);
  for (const char* method : {"GET", "POST"}) {
    const TAnswer answer = Send(Url("/drip?everyMs=100"), method, "data", "text/plain");
    EXPECT_FALSE(answer.Ok) << method;
    EXPECT_EQ(answer.Status, TNetwork::NoAnswerStatus) << method;
    EXPECT_EQ(answer.Body, "") << method;
  }
  // Two seconds of dripping: past the deadline of a request without a body, well within that of
  // one carrying a megabyte at 64 KiB a second.
  const int32_t savedRate = TNetwork::UploadBytesPerSecond;
  TNetwork::UploadBytesPerSecond = 64 * 1024;
  const std::string slow = Url("/drip?bytes=20&everyMs=100");
  EXPECT_FALSE(Send(slow).Ok);
  const TAnswer upload = Send(slow, "POST", std::string(1024 * 1024, 'u'), "application/octet-stream");
  TNetwork::UploadBytesPerSecond = savedRate;
  EXPECT_TRUE(upload.Ok);
  EXPECT_EQ(upload.Body, std::string(20, 'x'));
}

// A request held by its peer (no status line yet, a status line and then nothing, a body that
// trickles in) ends as soon as its cancellation is cancelled, long before any limit of its own
// would end it, and as no answer: never a success, whatever had arrived.
TEST_F(NetworkTest, CancellingEndsARequestInFlightAsNoAnswer) {
  const struct {
    const char* Name;
    const char* Path;
    const char* Method;
    const char* Seen;  // the path the stand-in records once the request has arrived
  } cases[] = {
      {"hub that never answers", "/hub_info", "GET", nullptr},
      {"stalled GET", "/stall", "GET", "/stall"},
      {"stalled POST", "/stall", "POST", "/stall"},
      {"dripping answer", "/drip?bytes=1000000&everyMs=50", "GET", "/drip"},
  };
  ASSERT_TRUE(Send(Url("/hub-config?info=hang")).Ok);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const int infoBefore = HubInfoRequests();
    ASSERT_TRUE(Send(Url("/status/204")).Ok);  // the last request, until this one arrives
    TCancellation cancellation;
    auto answer = std::async(std::launch::async, [&] {
      return Send(Url(c.Path), c.Method, "data", "text/plain", {}, &cancellation);
    });
    ASSERT_TRUE(WaitFor([&] { return c.Seen ? LastRequest().Path == c.Seen : HubInfoRequests() > infoBefore; }));
    cancellation.Cancel();
    // The stall limit is 30 seconds and the deadline three minutes: only the cancel ends it here.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const TAnswer got = answer.get();
    EXPECT_FALSE(got.Ok);
    EXPECT_EQ(got.Status, TNetwork::NoAnswerStatus);
    EXPECT_EQ(got.Body, "");
  }
  ASSERT_TRUE(Send(Url("/hub-config")).Ok);
}

// A request under a cancellation cancelled before it is never sent.
TEST_F(NetworkTest, ARequestCancelledBeforeItStartsIsNotSent) {
  TCancellation cancellation;
  cancellation.Cancel();
  ASSERT_TRUE(Send(Url("/status/204")).Ok);
  for (const char* method : {"GET", "POST"}) {
    const TAnswer answer = Send(Url("/status/200?body=sent"), method, "data", "text/plain", {}, &cancellation);
    EXPECT_FALSE(answer.Ok) << method;
    EXPECT_EQ(answer.Status, TNetwork::NoAnswerStatus) << method;
    EXPECT_EQ(answer.Body, "") << method;
  }
  EXPECT_EQ(LastRequest().Path, "/status/204");
  // A cancellation not cancelled changes nothing.
  const TCancellation open;
  const TAnswer answer = Send(Url("/status/200?body=sent"), "GET", {}, {}, {}, &open);
  EXPECT_TRUE(answer.Ok);
  EXPECT_EQ(answer.Body, "sent");
}

TEST_F(NetworkTest, ProxyVariablesAreIgnored) {
  const test::TClosedPort closed;
  const std::string proxy = "http://127.0.0.1:" + std::to_string(closed.Port);
  const char* variables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  for (const char* name : variables) setenv(name, proxy.c_str(), 1);
  TNetwork::CAFile = s_certificate->CertFile;
  const TAnswer plain = Send(Url("/status/200"));
  const TAnswer secure = Send(s_standIn->HttpsURL("127.0.0.1", "/status/200"));
  for (const char* name : variables) unsetenv(name);
  EXPECT_TRUE(plain.Ok);
  EXPECT_TRUE(secure.Ok);
}

TEST_F(NetworkTest, HttpsVerifiesChainAndHostName) {
  TNetwork::CAFile = s_certificate->CertFile;
  const TAnswer trusted = Send(s_standIn->HttpsURL("127.0.0.1", "/status/200?body=secure"));
  EXPECT_TRUE(trusted.Ok);
  EXPECT_EQ(trusted.Body, "secure");
  // The certificate names 127.0.0.1 only.
  const TAnswer wrongName = Send(s_standIn->HttpsURL("localhost", "/status/200"));
  EXPECT_FALSE(wrongName.Ok);
  EXPECT_EQ(wrongName.Status, 500);
  EXPECT_EQ(wrongName.Body, "");
  // The system's store does not hold the test certificate.
  TNetwork::CAFile.clear();
  const TAnswer untrusted = Send(s_standIn->HttpsURL("127.0.0.1", "/status/200"));
  EXPECT_FALSE(untrusted.Ok);
  EXPECT_EQ(untrusted.Status, 500);
  EXPECT_EQ(untrusted.Body, "");
}

// The upload's part threads send at the same time, each with a client of its own.
TEST_F(NetworkTest, ConcurrentRequests) {
  TNetwork::CAFile = s_certificate->CertFile;
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string text = std::to_string(t * 10 + i);
        const std::string path = "/status/200?body=" + text;
        const TAnswer answer = Send(i % 2 ? s_standIn->HttpsURL("127.0.0.1", path) : Url(path), "POST", text, "text/plain");
        if (answer.Ok && answer.Body == text) ++good[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(good[t], 5) << t;
}

}  // namespace
}  // namespace kv
