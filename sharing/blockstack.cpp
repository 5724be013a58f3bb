/*
 * Builds the signed sign-in request URL and checks the signed answer token, taking the key, hub
 * address and user name that the answer grants only after every check has passed. MakeAuthRequest
 * writes the request payload by hand with the JSON append helpers and signs it with the transit
 * key. HandleAuthResponse decodes the answer, reads its claims through
 * TBlockStackAuthResponse::Read, verifies the signer and the issuer, then decrypts the application
 * key with the same transit key. Faults of the answer become TBlockStackAuthResult codes rather
 * than exceptions.
 */
#include "sharing/blockstack.h"

#include <ctime>
#include <exception>

#include "platform/json_text.h"
#include "platform/secret.h"
#include "sharing/codecs.h"
#include "sharing/gaia.h"
#include "sharing/json_members.h"
#include "sharing/sharing_settings.h"

namespace kv {
namespace {

constexpr std::string_view IssuerPrefix = "did:btc-addr:";
constexpr std::string_view AuthPagePath = "/auth?authRequest=";
constexpr std::string_view ProtocolVersion = "1.3.1";
constexpr int64_t RequestLifetime = 3600;  // seconds
constexpr int32_t IdentifierBytes = 5;

// The hub URL becomes the address of every later upload and goes into the account file: only
// a real web address is taken (or none, and the public hub serves).
bool IsAcceptableHubURL(std::string_view url) { return url.empty() || IsWebURL(url); }

}  // namespace

bool TBlockStackAuthResponse::Read(std::string_view payload) {
  // Members come back indexed like Names, so strings[i] is the field for Names[i]. The null slot
  // marks public_keys, the one array claim, so the two tables must stay in the same order.
  static constexpr std::string_view Names[] = {"iss",      "private_key", "public_keys",
                                               "username", "version",     "hubUrl"};
  if (!StartsWithJSONObject(payload)) return false;
  std::vector<TJSONMember> members;
  if (!ReadJSONMembers(payload, Names, members)) return false;
  std::string* const strings[] = {&iss, &private_key, nullptr, &username, &version, &hubUrl};
  for (size_t i = 0; i < members.size(); ++i) {
    TJSONMember& member = members[i];
    if (!strings[i]) {
      // Only an array of strings is taken. Any other kind except missing or null rejects the whole
      // payload; a number here, for example, returns false.
      if (member.Kind == jmkArray && member.StringArray)
        public_keys = std::move(member.Strings);
      else if (member.Kind != jmkMissing && member.Kind != jmkNull)
        return false;
      continue;
    }
    // A number claim is kept as its text, so a version of 2 reads as "2". A missing claim leaves
    // the field as it was.
    if (member.Kind == jmkString || member.Kind == jmkNumber)
      *strings[i] = std::move(member.Text);
    else if (member.Kind != jmkMissing && member.Kind != jmkNull)
      return false;
  }
  return true;
}

TBlockStack::TBlockStack() : m_hubURL(DefaultHubURL) {}

void TBlockStack::SetPrivateKey(const IECPrivateKeyParameters& key) {
  // The public key is derived before either field is assigned, so a throwing PublicKeyOf leaves
  // the old pair in place.
  if (key == m_privateKey) return;
  IECPublicKeyParameters publicKey = TCrypto::PublicKeyOf(key);
  m_privateKey = key;
  m_publicKey = std::move(publicKey);
  m_active = true;
}

std::string TBlockStack::MakeAuthRequest(std::string_view redirectURI,
                                         std::string_view manifestURI, std::string_view domain,
                                         const IECPrivateKeyParameters& transitKey,
                                         std::string_view extraKey,
                                         std::string_view extraValue) const {
  const IECPublicKeyParameters transitPublicKey = TCrypto::PublicKeyOf(transitKey);
  std::string payload = "{";
  AppendJSONMember(payload, "jti", TCrypto::RandomHex(IdentifierBytes, true));
  AppendJSONMember(payload, "iat", static_cast<int64_t>(std::time(nullptr)));
  // exp is iat plus RequestLifetime: at clock 1000 it is 4600.
  AppendJSONMember(payload, "exp", static_cast<int64_t>(std::time(nullptr)) + RequestLifetime);
  AppendJSONMember(payload, "domain_name", domain);
  AppendJSONMember(payload, "manifest_uri", manifestURI);
  AppendJSONMember(payload, "redirect_uri", redirectURI);
  AppendJSONMember(payload, "version", ProtocolVersion);
  // These fixed values are appended raw after their names because they are JSON literals, not
  // strings.
  AppendJSONName(payload, "do_not_include_profile");
  payload += "true";
  AppendJSONName(payload, "supports_hub_url");
  payload += "true";
  AppendJSONName(payload, "scopes");
  payload += R"(["store_write","publish_data"])";
  // The request names its own transit public key as the one key, and iss is IssuerPrefix followed
  // by that key's address. HandleAuthResponse applies the same rule to the answer's signer.
  AppendJSONName(payload, "public_keys");
  payload += '[';
  AppendJSONString(payload, TCrypto::PublicKeyToHex(transitPublicKey));
  payload += ']';
  AppendJSONMember(payload, "iss", std::string(IssuerPrefix) + TCrypto::AddressOf(transitPublicKey));
  AppendJSONName(payload, "solicitGaiaHubUrl");
  payload += "true";
  AppendJSONMember(payload, extraKey, extraValue);
  payload += '}';
  return AuthenticatorURL + std::string(AuthPagePath) + TCrypto::SignJWT(payload, transitKey);
}

int32_t TBlockStack::HandleAuthResponse(std::string_view token,
                                        const IECPrivateKeyParameters& transitKey) {
  // Without the request's transit key the private_key claim cannot be opened, so the token is not
  // even decoded.
  if (!transitKey) return barNoTransitKey;
  // Nothing below may escape: the sign-in waits for this result, and a fault of the answer is
  // one of the codes.
  try {
    TBlockStackAuthResponse response;
    std::string signedText, payload, signature;
    try {
      if (!TCrypto::DecodeJWT(token, signedText, payload, signature, true))
        return barUnreadable;
    } catch (const TVLCryptoError&) {
      return barUnreadable;  // the payload is not raw DEFLATE data
    }
    // A hub URL that is neither empty nor a web address rejects the whole answer as unreadable,
    // rather than being dropped.
    if (!response.Read(payload) || !IsAcceptableHubURL(response.hubUrl)) return barUnreadable;

    // Exactly one key is accepted: zero keys and two keys both give barNotOnePublicKey.
    if (response.public_keys.size() != 1) return barNotOnePublicKey;
    IECPublicKeyParameters signer;
    try {
      signer = TCrypto::PublicKeyFromHex(response.public_keys[0]);
    } catch (const TVLCryptoError&) {
      return barBadSignature;  // no key that could have signed it
    }
    // The signature only shows that the token matches the key it carries. The issuer check that
    // follows ties that key to the address in iss.
    if (!TCrypto::Verify(signedText, signature, signer)) return barBadSignature;
    if (response.iss != std::string(IssuerPrefix) + TCrypto::AddressOf(signer))
      return barWrongIssuer;

    IECPrivateKeyParameters appKey;
    try {
      std::string plain;
      // Wipes the decrypted hex key on every way out of this block, the returns and the throw
      // included.
      const TWipeOnExit wipe(plain);
      if (!TCrypto::DecryptECIESJSON(transitKey, response.private_key, plain))
        return barBadPrivateKey;
      appKey = TCrypto::PrivateKeyFromHex(plain);
    } catch (const TVLCryptoError&) {
      return barBadPrivateKey;  // out of range, or not a hexadecimal number
    }

    // Every check passed: take all three at once, so that no failure leaves a part of them.
    SetPrivateKey(appKey);
    // Swapping strings cannot fail, and response is discarded on return, so once SetPrivateKey has
    // passed, all three are taken.
    m_hubURL.swap(response.hubUrl);
    m_username.swap(response.username);
    return barOK;
  } catch (const std::exception&) {
    // Any other standard exception, an allocation failure for one, also ends as barUnreadable, so
    // none leaves the function.
    return barUnreadable;
  }
}

}  // namespace kv
