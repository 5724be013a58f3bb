/*
 * Tests TBlockStack's sign-in. MakeAuthRequest builds the authenticator URL carrying a token
 * signed by a transit key. HandleAuthResponse checks an answer token and, only on success, takes
 * the application key, hub and user name from it. Claims are built as ordered pairs of name and
 * raw JSON, so tests can drop, change or repeat members. TSignIn makes the three keys of one
 * sign-in and signs the uncompressed payload with the user key before deflating it, as an answer
 * arrives. A refused answer must return its code and leave any earlier key, hub and name
 * untouched.
 */
#include "sharing/blockstack.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "sharing/codecs.h"
#include "sharing/json_members.h"
#include "sharing/sharing_settings.h"
#include "tests/sharing/crypto_test_support.h"

namespace kv {
namespace {

using TMembers = std::vector<std::pair<std::string, std::string>>;  // name, raw JSON value

// Puts quotes around text with no escaping, so a JSON escape written into the argument, such as
// \r\n in a raw string, reaches the payload as an escape.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

// A JSON array of strings. A comma goes before every item but the first, which is detected by out
// holding more than the opening bracket.
std::string StringArray(std::initializer_list<std::string> items) {
  std::string out = "[";
  for (const std::string& item : items) {
    if (out.size() > 1) out += ',';
    out += Quoted(item);
  }
  return out + "]";
}

// Writes members in the given order and keeps repeated names; values are raw JSON spliced in
// unchanged.
std::string ObjectOf(const TMembers& members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    if (out.size() > 1) out += ',';
    out += Quoted(name);
    out += ':';
    out += value;
  }
  return out + "}";
}

// The token as the redirect page passes it on: the payload part raw-deflated, the signature
// still the one over the uncompressed token.
std::string Compressed(const std::string& token, std::string_view payload) {
  // dot1 and dot2 are the first and last dots. For "h.p.s" the result is "h.", then the base64url
  // of the payload raw-deflated at level 6, then ".s".
  const size_t dot1 = token.find('.');
  const size_t dot2 = token.rfind('.');
  return token.substr(0, dot1 + 1) + Base64URLEncode(RawDeflate(payload, 6)) +
         token.substr(dot2);
}

std::string ReplaceSignature(const std::string& token, const std::string& signature) {
  return token.substr(0, token.rfind('.') + 1) + Base64URLEncode(signature);
}

// Decodes the last part of a token into the raw signature bytes.
std::string SignatureOf(const std::string& token) {
  return Base64URLDecode(std::string_view(token).substr(token.rfind('.') + 1));
}

// One sign-in: the transit key of the request, the user's signing key and the application key
// the authenticator hands out, with the claims of a good answer.
struct TSignIn {
  IECPrivateKeyParameters transit, user, app;
  TSignIn() {
    TCrypto::GeneratePrivateKey(transit);
    TCrypto::GeneratePrivateKey(user);
    TCrypto::GeneratePrivateKey(app);
  }
  std::string UserPublicKey() const { return TCrypto::PublicKeyToHex(TCrypto::PublicKeyOf(user)); }
  std::string Issuer() const {
    return "did:btc-addr:" + TCrypto::AddressOf(TCrypto::PublicKeyOf(user));
  }
  // The private_key claim: text encrypted to the transit key, as a hexadecimal JSON envelope.
  std::string EncryptedForTransit(std::string_view text) const {
    std::string cipher;
    (void)TCrypto::EncryptECIES(TCrypto::PublicKeyOf(transit), text, cipher);
    return TEnvelope(cipher).HexJSON();
  }
  // Claims of a good answer: private_key holds the application key as hexadecimal, encrypted to
  // the transit key, while public_keys and iss both come from the user key that signs.
  TMembers Claims() const {
    return {{"jti", Quoted("8d2f")},
            {"iat", "1700000000"},
            {"exp", "1700003600"},
            {"iss", Quoted(Issuer())},
            {"private_key", Quoted(EncryptedForTransit(TCrypto::PrivateKeyToHex(app)))},
            {"public_keys", StringArray({UserPublicKey()})},
            {"profile", R"({"name":"Person","apps":{"x":[1,{"y":null}]}})"},
            {"username", Quoted("person.id")},
            {"email", "null"},
            {"version", Quoted("1.4.0")},
            {"hubUrl", Quoted("https://hub.person.example")}};
  }
  // The payload is signed uncompressed with the user key; only its transport form is deflated.
  std::string Answer(const TMembers& claims) const {
    const std::string payload = ObjectOf(claims);
    return Compressed(TCrypto::SignJWT(payload, user), payload);
  }
};

// Changes every member with that name in place, keeping its position; an absent name stays absent.
void Set(TMembers& claims, const std::string& name, const std::string& value) {
  for (auto& member : claims) {
    if (member.first == name) member.second = value;
  }
}

// Drops every member with that name.
void Remove(TMembers& claims, const std::string& name) {
  std::erase_if(claims, [&](const auto& member) { return member.first == name; });
}

TEST(BlockStack, StartsInactiveOnThePublicHub) {
  TBlockStack auth;
  EXPECT_FALSE(auth.Active());
  EXPECT_EQ(auth.PrivateKey(), nullptr);
  EXPECT_EQ(auth.PublicKey(), nullptr);
  EXPECT_EQ(auth.HubURL(), DefaultHubURL);
  EXPECT_EQ(auth.Username(), "");

  IECPrivateKeyParameters key;
  TCrypto::GeneratePrivateKey(key);
  // Setting a private key is what makes the object active; its public key is derived from that
  // key.
  auth.SetPrivateKey(key);
  EXPECT_TRUE(auth.Active());
  const IECPublicKeyParameters derived = auth.PublicKey();
  EXPECT_EQ(TCrypto::PublicKeyToHex(derived), TCrypto::PublicKeyToHex(TCrypto::PublicKeyOf(key)));
  // The same object again keeps the derived key as it was.
  auth.SetPrivateKey(key);
  EXPECT_EQ(auth.PublicKey(), derived);
}

TEST(BlockStack, RequestCarriesTheMembersInOrderSignedByTheTransitKey) {
  IECPrivateKeyParameters transit;
  TCrypto::GeneratePrivateKey(transit);
  const IECPublicKeyParameters transitPublic = TCrypto::PublicKeyOf(transit);
  const TBlockStack auth;
  // Each case adds one extra member, which must be written last and escaped as JSON: a quote and a
  // backslash become \" and \\, and a newline becomes \n.
  const struct {
    std::string extraKey, extraValue, extraMember;
  } cases[] = {
      {"vlv", "8", R"("vlv":"8")"},
      // A repeated name is written again at the end.
      {"iss", "x", R"("iss":"x")"},
      {"a\"b", "line\nend\\", R"("a\"b":"line\nend\\")"},
  };
  for (const auto& c : cases) {
    const std::string url = auth.MakeAuthRequest("https://d.example/redirect",
                                                 "https://d.example/manifest.json",
                                                 "https://d.example", transit, c.extraKey,
                                                 c.extraValue);
    const std::string prefix = AuthenticatorURL + "/auth?authRequest=";
    // rfind from position 0 tests whether url starts with prefix.
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    const std::string token = url.substr(prefix.size());
    // Only base64url characters and dots, so the token needs no escaping inside the URL.
    EXPECT_EQ(token.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_."),
              std::string::npos);
    std::string signedText, payload, signature;
    ASSERT_TRUE(TCrypto::DecodeJWT(token, signedText, payload, signature, false));
    EXPECT_TRUE(TCrypto::Verify(signedText, signature, transitPublic));

    std::smatch m;
    // The jti must be ten uppercase hexadecimal digits and iat and exp are captured; everything
    // after them must equal the expected members exactly and in order.
    ASSERT_TRUE(std::regex_match(
        payload, m, std::regex(R"(\{"jti":"[0-9A-F]{10}","iat":([0-9]+),"exp":([0-9]+),(.*))")))
        << payload;
    const long long iat = std::stoll(m[1]);
    const long long exp = std::stoll(m[2]);
    EXPECT_TRUE(exp - iat == 3600 || exp - iat == 3601) << exp - iat;
    const std::string rest =
        R"("domain_name":"https://d.example","manifest_uri":"https://d.example/manifest.json",)"
        R"("redirect_uri":"https://d.example/redirect","version":"1.3.1",)"
        R"("do_not_include_profile":true,"supports_hub_url":true,)"
        R"("scopes":["store_write","publish_data"],"public_keys":[")" +
        TCrypto::PublicKeyToHex(transitPublic) + R"("],"iss":"did:btc-addr:)" +
        TCrypto::AddressOf(transitPublic) + R"(","solicitGaiaHubUrl":true,)" + c.extraMember +
        "}";
    EXPECT_EQ(m[3].str(), rest);
  }
  // A fresh identifier each time.
  const auto jti = [&] {
    const std::string url = auth.MakeAuthRequest("r", "m", "d", transit, "vlv", "8");
    std::string signedText, payload, signature;
    (void)TCrypto::DecodeJWT(url.substr(url.find('=') + 1), signedText, payload, signature, false);
    return payload.substr(0, 22);
  };
  EXPECT_NE(jti(), jti());
}

TEST(BlockStack, GoodAnswersTakeKeyHubAndName) {
  const TSignIn signIn;
  // Each case alters the good claims and names the hub and user name expected. An empty or null
  // hubUrl gives an empty hub, and an upper-case scheme with a port is kept as given. An absent or
  // null username gives an empty name, and a numeric one gives its digits. A second hubUrl or
  // public_keys after the first is ignored.
  const struct {
    std::function<void(TMembers&)> change;
    std::string hub, username;
  } cases[] = {
      {[](TMembers&) {}, "https://hub.person.example", "person.id"},
      {[](TMembers& c) { Set(c, "hubUrl", Quoted("")); }, "", "person.id"},
      {[](TMembers& c) { Set(c, "hubUrl", "null"); }, "", "person.id"},
      {[](TMembers& c) { Set(c, "hubUrl", Quoted("HTTP://hub.example:3000")); },
       "HTTP://hub.example:3000", "person.id"},
      {[](TMembers& c) { Remove(c, "username"); }, "https://hub.person.example", ""},
      {[](TMembers& c) { Set(c, "username", "null"); }, "https://hub.person.example", ""},
      {[](TMembers& c) { Set(c, "username", "42"); }, "https://hub.person.example", "42"},
      {[](TMembers& c) { Set(c, "version", "2"); }, "https://hub.person.example", "person.id"},
      // The first of a repeated claim counts, even when the second would be refused.
      {[](TMembers& c) { c.emplace_back("hubUrl", Quoted("ftp://second")); },
       "https://hub.person.example", "person.id"},
      {[](TMembers& c) { c.emplace_back("public_keys", "[]"); }, "https://hub.person.example",
       "person.id"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    TMembers claims = signIn.Claims();
    cases[i].change(claims);
    TBlockStack auth;
    // 0 is the success code, and the application key is the one placed in private_key, opened with
    // the transit key.
    ASSERT_EQ(auth.HandleAuthResponse(signIn.Answer(claims), signIn.transit), 0) << i;
    EXPECT_TRUE(auth.Active());
    EXPECT_EQ(TCrypto::PrivateKeyToHex(auth.PrivateKey()), TCrypto::PrivateKeyToHex(signIn.app));
    EXPECT_EQ(TCrypto::PublicKeyToHex(auth.PublicKey()),
              TCrypto::PublicKeyToHex(TCrypto::PublicKeyOf(signIn.app)));
    EXPECT_EQ(auth.HubURL(), cases[i].hub) << i;
    EXPECT_EQ(auth.Username(), cases[i].username) << i;
  }
  // A signature in the upper half of the group order is as valid.
  const std::string payload = ObjectOf(signIn.Claims());
  const std::string token = TCrypto::SignJWT(payload, signIn.user);
  TBlockStack auth;
  // The same token with its signature turned into the high-S form by WithHighS, then compressed as
  // an answer.
  EXPECT_EQ(auth.HandleAuthResponse(
                Compressed(ReplaceSignature(token, WithHighS(SignatureOf(token))), payload),
                signIn.transit),
            0);
}

TEST(BlockStack, RejectedAnswersGiveTheirCodeAndChangeNothing) {
  const TSignIn signIn;
  IECPrivateKeyParameters otherKey;
  TCrypto::GeneratePrivateKey(otherKey);
  const std::string otherPublic = TCrypto::PublicKeyToHex(TCrypto::PublicKeyOf(otherKey));
  const std::string good = signIn.Answer(signIn.Claims());
  // header is the first part alone; signature keeps its leading dot, so header + "." + payload +
  // signature forms a whole token.
  const std::string header = good.substr(0, good.find('.'));
  const std::string signature = good.substr(good.rfind('.'));
  auto withClaims = [&](const std::function<void(TMembers&)>& change) {
    TMembers claims = signIn.Claims();
    change(claims);
    return signIn.Answer(claims);
  };
  auto withPrivateKey = [&](const std::string& claim) {
    return withClaims([&](TMembers& c) { Set(c, "private_key", Quoted(claim)); });
  };
  // The application key encrypted to a different key, which the transit key cannot open.
  std::string otherTransit;
  {
    std::string cipher;
    (void)TCrypto::EncryptECIES(TCrypto::PublicKeyOf(otherKey), TCrypto::PrivateKeyToHex(signIn.app),
                                cipher);
    otherTransit = TEnvelope(cipher).HexJSON();
  }
  // Toggles the case of the first letter after the prefix, since XOR with 0x20 maps an ASCII
  // letter to its other case, for example 'a' (0x61) to 'A' (0x41).
  std::string issuerCase = signIn.Issuer();
  for (size_t i = std::string_view("did:btc-addr:").size(); i < issuerCase.size(); ++i) {
    const char c = issuerCase[i];
    if (std::isalpha(static_cast<unsigned char>(c))) {
      issuerCase[i] = static_cast<char>(c ^ 0x20);
      break;
    }
  }
  // A header naming HS256 in place of the algorithm of the good token.
  const std::string hsHeader = Base64URLEncode(R"({"alg":"HS256","typ":"JWT"})");
  // Valid raw deflate of text that is not JSON; badDeflate is base64url of bytes that do not
  // inflate.
  const std::string notJSON = header + "." + Base64URLEncode(RawDeflate("hello", 6)) + signature;
  const std::string badDeflate = header + "." + Base64URLEncode("\xff\xff\xff\xff") + signature;
  // Signed over the good claims, then sent with a different username, so the signature no longer
  // covers the payload.
  const std::string signedOther = [&] {
    // Signed over one set of claims, then carrying another.
    TMembers claims = signIn.Claims();
    const std::string token = TCrypto::SignJWT(ObjectOf(claims), signIn.user);
    Set(claims, "username", Quoted("someone.else"));
    return Compressed(token, ObjectOf(claims));
  }();
  // A single 16-byte block encrypted to the transit key, whose plaintext ends in bytes that are
  // not valid padding.
  const std::string padding =
      TEnvelope(EnvelopeOfBlock(TCrypto::PublicKeyOf(signIn.transit),
                                std::string_view("0123456789abcd\x02\x03", 16)))
          .HexJSON();

  // Codes used here: 3 when a token or claim fails to parse, has the wrong type or names an
  // unusable hub; 4 when public_keys does not hold exactly one key; 5 when that key is not a
  // usable point or does not verify the signature; 6 when iss does not match the key's address
  // exactly, case included; 8 when private_key is missing or does not open to a valid key.
  const struct {
    std::string name, token;
    int32_t code;
  } cases[] = {
      {"no dot", "abc", 3},
      {"empty", "", 3},
      {"another algorithm", hsHeader + good.substr(good.find('.')), 3},
      {"payload not JSON", notJSON, 3},
      {"payload not deflated", badDeflate, 3},
      {"payload an array", header + "." + Base64URLEncode(RawDeflate("[1]", 6)) + signature, 3},
      {"hub not a web address", withClaims([](TMembers& c) { Set(c, "hubUrl", Quoted("file:///etc")); }), 3},
      {"hub with no host", withClaims([](TMembers& c) { Set(c, "hubUrl", Quoted("https://")); }), 3},
      // libcurl would refuse the first two for ever; the third sends the hub a password.
      {"hub with a header line", withClaims([](TMembers& c) {
         // The raw string keeps the backslash escapes, which the JSON parser turns into a carriage
         // return and line feed inside the hub.
         Set(c, "hubUrl", Quoted(R"(http://127.0.0.1:9/\r\nX-Injected: 1)"));
       }), 3},
      {"hub with a blank and a quote", withClaims([](TMembers& c) { Set(c, "hubUrl", Quoted(R"(http://host/a b\"c)")); }), 3},
      {"hub with user information", withClaims([](TMembers& c) { Set(c, "hubUrl", Quoted("http://user:pw@host")); }), 3},
      {"hub an object", withClaims([](TMembers& c) { Set(c, "hubUrl", "{}"); }), 3},
      {"iss true", withClaims([](TMembers& c) { Set(c, "iss", "true"); }), 3},
      {"public_keys a string", withClaims([&](TMembers& c) { Set(c, "public_keys", Quoted(signIn.UserPublicKey())); }), 3},
      {"public_keys holding a number", withClaims([](TMembers& c) { Set(c, "public_keys", "[1]"); }), 3},
      {"no public key", withClaims([](TMembers& c) { Set(c, "public_keys", "[]"); }), 4},
      {"null public_keys", withClaims([](TMembers& c) { Set(c, "public_keys", "null"); }), 4},
      {"missing public_keys", withClaims([](TMembers& c) { Remove(c, "public_keys"); }), 4},
      {"two public keys", withClaims([&](TMembers& c) {
         Set(c, "public_keys", StringArray({signIn.UserPublicKey(), otherPublic}));
       }), 4},
      {"public key not hexadecimal", withClaims([](TMembers& c) { Set(c, "public_keys", R"(["zz"])"); }), 5},
      {"public key not a point", withClaims([](TMembers& c) {
         Set(c, "public_keys", StringArray({"05" + std::string(64, '1')}));
       }), 5},
      {"another signer's key", withClaims([&](TMembers& c) { Set(c, "public_keys", StringArray({otherPublic})); }), 5},
      {"claims changed after signing", signedOther, 5},
      {"another issuer", withClaims([&](TMembers& c) {
         Set(c, "iss", Quoted("did:btc-addr:" + TCrypto::AddressOf(TCrypto::PublicKeyOf(otherKey))));
       }), 6},
      {"issuer in another case", withClaims([&](TMembers& c) { Set(c, "iss", Quoted(issuerCase)); }), 6},
      {"no issuer", withClaims([](TMembers& c) { Remove(c, "iss"); }), 6},
      {"key for another transit key", withPrivateKey(otherTransit), 8},
      {"key envelope with bad padding", withPrivateKey(padding), 8},
      {"key text not hexadecimal", withPrivateKey(signIn.EncryptedForTransit("not a key")), 8},
      {"key out of range", withPrivateKey(signIn.EncryptedForTransit(
                               "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141")), 8},
      {"key zero", withPrivateKey(signIn.EncryptedForTransit("0")), 8},
      {"no key", withClaims([](TMembers& c) { Remove(c, "private_key"); }), 8},
  };
  // Every case starts from a known key, hub and name, and a refusal must leave the private key,
  // public key, hub and name as they were.
  IECPrivateKeyParameters prior;
  TCrypto::GeneratePrivateKey(prior);
  for (const auto& c : cases) {
    TBlockStack auth;
    auth.SetPrivateKey(prior);
    const IECPublicKeyParameters priorPublic = auth.PublicKey();
    auth.SetHubURL("https://prior.example");
    auth.SetUsername("prior");
    EXPECT_EQ(auth.HandleAuthResponse(c.token, signIn.transit), c.code) << c.name;
    EXPECT_EQ(auth.PrivateKey(), prior) << c.name;
    EXPECT_EQ(auth.PublicKey(), priorPublic) << c.name;
    EXPECT_EQ(auth.HubURL(), "https://prior.example") << c.name;
    EXPECT_EQ(auth.Username(), "prior") << c.name;
  }
  // Without a transit key the token is not looked at.
  TBlockStack auth;
  // With no transit key, both a good token and one that would otherwise give 3 return 2, so the
  // transit key is checked before the token is read.
  EXPECT_EQ(auth.HandleAuthResponse(good, nullptr), 2);
  EXPECT_EQ(auth.HandleAuthResponse("abc", nullptr), 2);
  EXPECT_FALSE(auth.Active());
  EXPECT_EQ(auth.HubURL(), DefaultHubURL);
}

}  // namespace
}  // namespace kv
