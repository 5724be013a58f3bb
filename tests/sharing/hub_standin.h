#pragma once
// A test fixture over the stand-in's Gaia hub: one stand-in for the suite, its hub set afresh
// by each test through HubConfig, and its counts read back. The counts never hold a token, so
// they may be printed with a failure.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "sharing/crypto.h"
#include "sharing/gaia.h"
#include "sharing/http_client.h"
#include "sharing/json_members.h"
#include "tests/sharing/standin.h"

namespace kv::test {

inline IECPrivateKeyParameters NewKey() {
  IECPrivateKeyParameters key;
  TCrypto::GeneratePrivateKey(key);
  return key;
}

struct THubStats {
  int InfoRequests = 0;
  int MaxRunning = 0;
  int Attempts = 0;  // stores of the name asked for
  int Status = 0;    // of the last store
  int Stored = 0;    // objects the hub holds
  int Conflicts = 0;  // stores of the name asked for refused with 409: another one was running
  std::string Address, Name, ContentType, Claims, Iss, Salt, HubUrl;
};

class HubStandInTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartNetwork();
    TNetwork::ConnectTimeoutMs = 10000;
    TNetwork::StallTimeoutSeconds = 30;
    s_standIn = std::make_unique<TStandIn>();
  }
  static void TearDownTestSuite() { s_standIn.reset(); }

  static std::string Origin() { return s_standIn->HttpURL(""); }

  // A control route of the stand-in; its body.
  static std::string Control(const std::string& pathAndQuery) {
    int32_t status = 0;
    std::string body;
    EXPECT_TRUE(TNetwork::Request(Origin() + pathAndQuery, status, body, {}, "GET", {}, {})) << pathAndQuery;
    return body;
  }
  // Sets how the hub answers (see gaia_standin.mjs) and clears its files and counts.
  static void HubConfig(const std::string& query) { Control("/hub-config?" + query); }
  // The first count stores of name answer status.
  static void HubFail(const std::string& name, int status, int count) {
    Control("/hub-fail?path=" + name + "&status=" + std::to_string(status) + "&count=" + std::to_string(count));
  }
  // The same for the nth name stored from now on, counting from 1.
  static void HubFailNth(int nth, int status, int count) {
    Control("/hub-fail?nth=" + std::to_string(nth) + "&status=" + std::to_string(status) +
            "&count=" + std::to_string(count));
  }
  static THubStats HubStats(const std::string& name = {}) {
    static constexpr std::array<std::string_view, 13> Names = {
        "infoRequests", "maxRunning", "attempts", "status", "address", "name",
        "contentType",  "claims",     "iss",      "salt",   "hubUrl", "stored", "conflicts"};
    std::vector<std::string> values;
    EXPECT_TRUE(ReadJSONMembers(Control("/hub-stats?path=" + name), Names, values));
    values.resize(Names.size());
    const auto number = [&](size_t i) { return values[i].empty() ? 0 : std::stoi(values[i]); };
    return {number(0), number(1), number(2), number(3), number(11), number(12), values[4], values[5],
            values[6], values[7], values[8], values[9], values[10]};
  }
  // Every request the hub has had since the stand-in started, in order.
  static std::vector<THubLogEntry> HubLog() { return ParseHubLog(Control("/hub-log")); }
  // As another app of the user may do: the bucket of hub's address refuses, from now on, every
  // token without a creation time or made before oldestValid (Unix seconds). hub's own token
  // authorises the request. The hub's answer status.
  static int32_t HubRevokeAll(const TGaiaHub& hub, int64_t oldestValid) {
    const std::array<std::string, 1> headers = {"Authorization: bearer " + hub.Token()};
    int32_t status = 0;
    std::string body;
    static_cast<void>(TNetwork::Request(Origin() + "/revoke-all/" + hub.Address(), status, body, headers, "POST",
                                        "{\"oldestValidTimestamp\":" + std::to_string(oldestValid) + "}",
                                        "application/json"));
    return status;
  }

  static inline std::unique_ptr<TStandIn> s_standIn;
};

}  // namespace kv::test
