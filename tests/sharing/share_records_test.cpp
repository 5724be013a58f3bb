/*
 * Tests the share records: TVLFile's part list and manifest JSON, and TVLShare's state, error and
 * link. Each part of a file is set once by index, possibly from several threads while ToJSON
 * writes the manifest. A share's link is raw-deflated JSON in Base64URL, cached until a property
 * it depends on takes a new value. With a password, the link hides FN and KY, and only the Node
 * decoder given that password reads them back.
 */
#include "sharing/share_records.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sharing/codecs.h"
#include "tests/sharing/share_test_support.h"

namespace kv {
namespace {

// Two different 64-character keys and a hub read URL, used as a share's key and file name.
const std::string Key = std::string(64, 'a');
const std::string OtherKey = std::string(64, 'b');
const std::string URL = "http://127.0.0.1:1/read/1Addr/abc123";

TEST(TVLFile, ToJSONWithAndWithoutRecipe) {
  TVLFile file;
  file.Name = "Config \"x\".json";
  file.Size = 1234;
  file.PartSize = 524288;
  file.SetPartCount(3);
  // Unset parts are written as empty strings, and quotes in Name are escaped. A Recipe member
  // appears only when the recipe is not empty, placed between Size and PartSize.
  EXPECT_EQ(file.ToJSON(), R"({"Name":"Config \"x\".json","Size":1234,"PartSize":524288,"Parts":["","",""]})");
  file.Recipe = {std::string(TVLFile::DeflateRawRecipe)};
  ASSERT_TRUE(file.SetPart(1, "n1"));
  EXPECT_EQ(file.ToJSON(),
            R"({"Name":"Config \"x\".json","Size":1234,"Recipe":["deflateRaw"],"PartSize":524288,"Parts":["","n1",""]})");
}

TEST(TVLFile, PartsAreSetOnce) {
  TVLFile file;
  file.SetPartCount(3);
  EXPECT_EQ(file.PartCount(), 3);
  EXPECT_EQ(file.UploadedPartCount(), 0);
  // SetPart succeeds only the first time for an index in [0, count). A repeat or an index out of
  // range returns false and keeps the earlier value.
  EXPECT_TRUE(file.SetPart(1, "second"));
  EXPECT_EQ(file.UploadedPartCount(), 1);
  EXPECT_FALSE(file.SetPart(1, "again"));
  EXPECT_FALSE(file.SetPart(3, "out of range"));
  EXPECT_FALSE(file.SetPart(-1, "out of range"));
  EXPECT_EQ(file.Part(1), "second");
  EXPECT_EQ(file.Part(0), "");
}

// Part threads set entries while another thread writes the manifest.
TEST(TVLFile, EntriesSetWhileTheManifestIsWritten) {
  TVLFile file;
  // 400 parts over 4 threads, each taking every fourth index, so every index is set exactly once
  // and every SetPart must succeed.
  file.SetPartCount(400);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&file, t] {
      for (int i = t; i < 400; i += 4) EXPECT_TRUE(file.SetPart(i, std::string(64, 'a' + t)));
    });
  int32_t seen = 0;
  // The manifest is rewritten until all parts are counted. Each text must still end as a whole
  // document, even while parts are being set.
  while (seen < 400) {
    const std::string text = file.ToJSON();
    seen = file.UploadedPartCount();
    EXPECT_EQ(text.substr(text.size() - 2), "]}");
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(file.UploadedPartCount(), 400);
}

TEST(TVLShare, SetErrorStopsOnEveryChange) {
  TVLShare share;
  share.SetState(vssRunning);
  // SetError stops the share only when the error changes.
  share.SetError(vekNone);  // the same value: nothing
  EXPECT_EQ(share.State(), vssRunning);
  share.SetError(vekEncryptError);
  EXPECT_EQ(share.State(), vssStoped);
  EXPECT_EQ(share.Error(), vekEncryptError);
  share.SetState(vssRunning);
  share.SetError(vekEncryptError);  // again: nothing
  EXPECT_EQ(share.State(), vssRunning);
  share.SetError(vekNone);  // any change stops, even back to none
  EXPECT_EQ(share.State(), vssStoped);
  EXPECT_EQ(share.Error(), vekNone);
}

TEST(TVLShare, LinkWithoutPassword) {
  TVLShare share;
  share.SetFileName(URL);
  share.SetKey(Key);
  const std::string link = share.GetLink();
  // Without a password, the link holds VLV 8, FN and KY in plain JSON, and the Base64URL has no
  // '=' padding.
  EXPECT_EQ(RawInflate(Base64URLDecode(link)), R"({"VLV":8,"FN":")" + URL + R"(","KY":")" + Key + R"("})");
  EXPECT_EQ(link.find('='), std::string::npos);
}

TEST(TVLShare, CachedLinkRules) {
  TVLShare share;
  share.SetFileName(URL);
  share.SetKey(Key);
  share.SetPassword("secret");
  const std::string first = share.GetLink();
  EXPECT_EQ(share.GetLink(), first) << "cached until a property changes";
  // Setting the values it already has keeps the cached link, and the state is not part of it.
  share.SetKey(Key);
  share.SetFileName(URL);
  share.SetPassword("secret");
  EXPECT_EQ(share.GetLink(), first) << "the same values keep the cache";
  share.SetState(vssRunning);
  EXPECT_EQ(share.GetLink(), first) << "State does not touch it";

  share.SetKey(OtherKey);
  const std::string second = share.GetLink();
  EXPECT_NE(second, first);
  // Clearing the password gives a plain link that shows the new key.
  share.SetPassword("");
  const std::string plain = share.GetLink();
  EXPECT_NE(plain, second);
  EXPECT_NE(RawInflate(Base64URLDecode(plain)).find(OtherKey), std::string::npos);

  share.SetError(vekUnknown);
  // While an error is set the link is empty, but the cache survives and returns once the error is
  // cleared.
  EXPECT_EQ(share.GetLink(), "") << "no link while an error is set";
  share.SetError(vekNone);
  EXPECT_EQ(share.GetLink(), plain) << "the error leaves the cache alone";
}

// Two links of one share and password differ in salt and IV, and neither shows FN or KY; Node's
// crypto opens both with the password.
TEST(TVLShare, PasswordLinkOpensWithNodeCrypto) {
  std::vector<std::string> links;
  // Two shares with the same file name, key and password. The inflated text starts with VLV 8 and
  // a salt, and shows neither FN, KY nor the key.
  for (int i = 0; i < 2; ++i) {
    TVLShare share;
    share.SetFileName(URL);
    share.SetKey(Key);
    share.SetPassword("pässword");
    links.push_back(share.GetLink());
    const std::string text = RawInflate(Base64URLDecode(links.back()));
    EXPECT_EQ(text.find("\"FN\""), std::string::npos);
    EXPECT_EQ(text.find("\"KY\""), std::string::npos);
    EXPECT_EQ(text.find(Key), std::string::npos);
    EXPECT_EQ(text.rfind(R"({"VLV":8,"SL":")", 0), 0u) << text;
  }
  // The links differ because each one is made with its own salt and IV.
  EXPECT_NE(links[0], links[1]);
  std::vector<std::string> salts;
  for (const std::string& link : links) {
    int status = -1;
    // Status 0 means every check the decoder made held. The salt it reports is 32 characters long.
    auto values = test::RunShareDecoder({"link", link, "pässword"}, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(values["FN"], URL);
    EXPECT_EQ(values["KY"], Key);
    EXPECT_EQ(values["SL"].size(), 32u);
    salts.push_back(values["SL"]);
    // The same link opened with a wrong password must fail.
    test::RunShareDecoder({"link", link, "wrong"}, status);
    EXPECT_NE(status, 0) << "a wrong password opens nothing";
  }
  EXPECT_NE(salts[0], salts[1]);
}

}  // namespace
}  // namespace kv
