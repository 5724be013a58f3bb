/*
 * Tests TVLLinkShortener against the loopback Gaia hub of HubStandInTest. Each test clears the hub
 * and points DefaultHubURL at it, then restores the old value afterwards. Prepare builds the
 * provider from that URL. Shorten stores the long link under the short key's address, in a form
 * that does not show the link. It returns the pass followed by that address, or an empty link when
 * nothing could be stored. The tests cover opening the stored link with Node, use from several
 * threads, retries, and hubs that cannot be reached.
 */
#include "sharing/link_shortener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sharing/codecs.h"
#include "sharing/sharing_settings.h"
#include "tests/sharing/hub_standin.h"

namespace kv {
namespace {

using test::NewKey;

class LinkShortenerTest : public test::HubStandInTest {
 protected:
  void SetUp() override {
    // Clearing the hub's files and counts makes Attempts and Stored start from zero in every test.
    HubConfig("");
    m_savedHub = DefaultHubURL;
    DefaultHubURL = Origin();
  }
  void TearDown() override { DefaultHubURL = m_savedHub; }

  // The stored object, read back through the hub's read prefix.
  static std::string Stored(const std::string& address) {
    int32_t status = 0;
    std::string body;
    EXPECT_TRUE(TNetwork::Request(Origin() + "/read/" + address + "/url", status, body, {}, "GET", {}, {}));
    EXPECT_EQ(status, 200);
    return body;
  }

  std::string m_savedHub;
};

TEST_F(LinkShortenerTest, AShortLinkIsThePassAndTheAddressAndNodeOpensTheStoredLink) {
  TVLLinkShortener shortener;
  EXPECT_EQ(shortener.Provider(), nullptr);
  ASSERT_EQ(shortener.Prepare(), vekNone);
  ASSERT_NE(shortener.Provider(), nullptr);
  EXPECT_EQ(shortener.Provider()->Hub().Host(), Origin());
  EXPECT_TRUE(shortener.Provider()->OwnsHub());

  const IECPrivateKeyParameters shortKey = NewKey();
  const std::string address = TCrypto::AddressOf(TCrypto::PublicKeyOf(shortKey));
  const std::string longLink = "hVJNb9swDP0rgs-5yLHjtMBu3aHYB7AuBYbtwpQ-e-lJ_N-LWq";
  const std::string pass = "Ab3dE6gH9k";
  std::string shortURL = "left over";
  shortener.Shorten(shortURL, longLink, shortKey, pass);
  // The link is the 10-character pass followed directly by the address. Starting from "left over"
  // shows that the output is replaced, not appended to.
  EXPECT_EQ(shortURL, pass + address);
  EXPECT_EQ(shortURL.size(), address.size() + 10);
  const test::THubStats stats = HubStats("url");
  EXPECT_EQ(stats.Address, address);
  EXPECT_EQ(stats.Attempts, 1);
  const std::string cipher = Stored(address);
  EXPECT_EQ(cipher.find(longLink), std::string::npos);
  // The Node peer opens the stored bytes with only the pass and the address and gets the long link
  // back.
  EXPECT_EQ(test::RunManagerPeer({"open-short", pass, address, HexEncode(cipher)})["plain"], longLink);
  // The shortener's own key stays; each link lands in its short key's folder.
  EXPECT_NE(shortener.Provider()->Hub().PrivateKey(), shortKey);
}

TEST_F(LinkShortenerTest, ShortensOnSeveralThreadsAtOnce) {
  TVLLinkShortener shortener;
  ASSERT_EQ(shortener.Prepare(), vekNone);
  const IECPrivateKeyParameters keys[] = {NewKey(), NewKey(), NewKey()};
  std::string links[3];
  std::vector<std::thread> threads;
  // Each thread has its own key, output slot and pass but shares one shortener. Every link must
  // carry its own pass and address.
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&, i] { shortener.Shorten(links[i], "link " + std::to_string(i), keys[i], "Pass" + std::to_string(i) + "abcdef"); });
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 3; ++i) {
    const std::string address = TCrypto::AddressOf(TCrypto::PublicKeyOf(keys[i]));
    EXPECT_EQ(links[i], "Pass" + std::to_string(i) + "abcdef" + address);
    EXPECT_FALSE(Stored(address).empty());
  }
}

TEST_F(LinkShortenerTest, AHubThatRefusesGivesAnEmptyLink) {
  TVLLinkShortener shortener;
  ASSERT_EQ(shortener.Prepare(), vekNone);
  std::vector<std::chrono::milliseconds> pauses;
  // Pauses between retries are recorded instead of waited.
  shortener.Provider()->Sleep = [&](std::chrono::milliseconds pause) { pauses.push_back(pause); };
  std::string shortURL = "left over";

  HubFail("url", 401, 1);
  shortener.Shorten(shortURL, "long", NewKey(), "Ab3dE6gH9k");
  EXPECT_EQ(shortURL, "");
  EXPECT_EQ(HubStats("url").Attempts, 1);  // a refused authorisation is not retried

  // Busy twice, then stored: retried through the provider's pause.
  HubConfig("");
  HubFail("url", 503, 2);
  shortener.Shorten(shortURL, "long", NewKey(), "Ab3dE6gH9k");
  EXPECT_FALSE(shortURL.empty());
  EXPECT_EQ(HubStats("url").Attempts, 3);
  EXPECT_EQ(pauses.size(), 2u);

  // Without a key nothing is asked.
  shortener.Shorten(shortURL, "long", nullptr, "Ab3dE6gH9k");
  EXPECT_EQ(shortURL, "");
}

TEST_F(LinkShortenerTest, AnUnreachableHubLeavesNoProviderAndEmptyLinks) {
  // Nothing listens on the closed port, and the second URL has a scheme the hub does not serve.
  // Both make Prepare fail, leave no provider, and give empty links.
  const test::TClosedPort closed;
  for (const std::string& hub : {"http://127.0.0.1:" + std::to_string(closed.Port), std::string("ftp://127.0.0.1")}) {
    DefaultHubURL = hub;
    TVLLinkShortener shortener;
    EXPECT_EQ(shortener.Prepare(), vekUnavailableShortenerProvider) << hub;
    EXPECT_EQ(shortener.Provider(), nullptr) << hub;
    std::string shortURL = "left over";
    shortener.Shorten(shortURL, "long", NewKey(), "Ab3dE6gH9k");
    EXPECT_EQ(shortURL, "") << hub;
  }
  // A hub whose information is refused.
  DefaultHubURL = Origin();
  // A hub that is reachable but refuses its information also fails Prepare.
  HubConfig("info=404");
  TVLLinkShortener shortener;
  EXPECT_EQ(shortener.Prepare(), vekUnavailableShortenerProvider);
}

}  // namespace
}  // namespace kv
