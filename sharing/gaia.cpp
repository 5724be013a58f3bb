/*
 * Talks to one Gaia storage hub for one key. After the host and key are set, TakeHubInfo (reached
 * through FetchHubInfo or Connect) or ConnectWith fixes the read prefix and challenge and signs a
 * bearer token with MakeToken. GetURL joins the host or read prefix, the key's address and a path
 * for Upload and Download, which turn the HTTP status into a hub result code.
 */
#include "sharing/gaia.h"

#include <array>
#include <ctime>
#include <vector>

#include "platform/json_text.h"
#include "sharing/codecs.h"
#include "sharing/http_client.h"
#include "sharing/json_members.h"

namespace kv {
namespace {

// prefix must be given in lower case, because only text is folded.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool IsASCIIAlphaNumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsASCIIHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// text without one trailing "/" or "\".
std::string_view WithoutDelimiter(std::string_view text) {
  if (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool IsWebURL(std::string_view url) {
  size_t schemeLength = 0;
  if (StartsWithIgnoringCase(url, "http://"))
    schemeLength = 7;
  else if (StartsWithIgnoringCase(url, "https://"))
    schemeLength = 8;
  else
    return false;
  // The characters of a URL, the single quote left out with the double one.
  static constexpr std::string_view Punctuation = "-._~:/?#[]@!$&()*+,;=%";
  // The whole address is checked, path and query included, so a blank, control character, quote or
  // backslash anywhere rejects it.
  for (const char c : url) {
    if (!IsASCIIAlphaNumeric(c) && Punctuation.find(c) == std::string_view::npos) return false;
  }
  std::string_view authority = url.substr(schemeLength);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;  // user information

  std::string_view port;
  bool hasPort = false;
  // A bracketed IPv6 literal: "[]" is refused, the inside may hold only hex digits, ":" and ".",
  // and after "]" there may be nothing or ":" and a port.
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (const char c : authority.substr(1, close - 1)) {
      if (!IsASCIIHexDigit(c) && c != ':' && c != '.') return false;
    }
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      hasPort = true;
    }
  } else {
    const size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty()) return false;
    for (const char c : host) {
      if (!IsASCIIAlphaNumeric(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
    }
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      hasPort = true;
    }
  }
  if (!hasPort) return true;
  // At most five digits keeps number below 100000, so it cannot overflow; a bare trailing ":", "0"
  // and "65536" are all refused.
  if (port.empty() || port.size() > 5) return false;
  int32_t number = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return number >= 1 && number <= 65535;
}

void TGaiaHub::SetHost(std::string_view host) {
  if (host == m_host) return;
  // Only one delimiter goes, so "h//" is kept as "h/". The token, whose hubUrl names the host, is
  // not renewed here.
  m_host = WithoutDelimiter(host);
}

void TGaiaHub::SetPrivateKey(const IECPrivateKeyParameters& key) {
  // Keys are compared as pointers: an equal key in another object still recomputes Address, and a
  // null key clears it.
  if (key == m_privateKey) return;
  m_privateKey = key;
  m_address = key ? TCrypto::AddressOf(TCrypto::PublicKeyOf(key)) : std::string();
}

std::string TGaiaHub::GetHubInfo() const {
  std::string body;
  if (!IsWebURL(m_host)) return body;
  int32_t status = 0;
  // Request also returns false for an answer of status 300 or more; clearing body keeps such an
  // error page from being taken as hub information.
  if (!TNetwork::Request(m_host + "/hub_info", status, body, {}, "GET", {}, {}, m_cancellation.get())) body.clear();
  return body;
}

bool TGaiaHub::FetchHubInfo() { return TakeHubInfo(GetHubInfo()); }

bool TGaiaHub::TakeHubInfo(std::string_view json) {
  static constexpr std::array<std::string_view, 2> Names = {"read_url_prefix", "challenge_text"};
  std::vector<std::string> values;
  // values always holds one text per name, empty for a missing member, so both entries read below
  // exist even when the hub omits one.
  if (json.empty() || !ReadJSONMembers(json, Names, values)) return false;
  // An empty prefix is kept (the hub gave none); any other must be a web address, or reads
  // would go wherever the answer points.
  if (!values[0].empty() && !IsWebURL(values[0])) return false;
  m_urlPerfix = WithoutDelimiter(values[0]);
  m_challengeText = std::move(values[1]);
  // MakeToken throws without a private key, so SetPrivateKey must have run first.
  m_token = MakeToken(m_challengeText);
  return true;
}

bool TGaiaHub::Connect() {
  if (m_urlPerfix.empty() || m_challengeText.empty()) return FetchHubInfo();
  m_token = MakeToken(m_challengeText);
  return true;
}

void TGaiaHub::ConnectWith(std::string_view urlPrefix, std::string_view challenge) {
  // Unlike TakeHubInfo, this neither checks the prefix with IsWebURL nor strips a trailing
  // delimiter from it.
  m_urlPerfix = urlPrefix;
  m_challengeText = challenge;
  m_token = MakeToken(m_challengeText);
}

std::string TGaiaHub::MakeToken(std::string_view challenge) const {
  if (!m_privateKey) throw TVLCryptoError("no private key to sign the hub token");
  std::string payload = "{";
  AppendJSONMember(payload, "gaiaChallenge", challenge);
  AppendJSONMember(payload, "hubUrl", m_host);
  AppendJSONMember(payload, "iss", TCrypto::PublicKeyToHex(TCrypto::PublicKeyOf(m_privateKey)));
  // Each call adds 16 random bytes as 32 upper-case digits, so each call yields a different token.
  AppendJSONMember(payload, "salt", TCrypto::RandomHex(16, true));
  // The creation time: a hub whose bucket had its tokens revoked refuses any token without one,
  // and any made before the revocation.
  AppendJSONMember(payload, "iat", static_cast<int64_t>(std::time(nullptr)));
  payload += '}';
  return "v1:" + TCrypto::SignJWT(payload, m_privateKey);
}

std::string TGaiaHub::GetURL(std::string_view path, bool forWrite) const {
  std::string url = forWrite ? m_host + "/store/" : m_urlPerfix + "/";
  url += m_address;
  url += '/';
  url += path;
  return url;
}

int32_t TGaiaHub::Upload(std::string_view path, std::string_view data, std::string& publicURL,
                         std::string_view mimeType) const {
  publicURL.clear();
  const std::array<std::string, 1> headers = {"Authorization: bearer " + m_token};
  int32_t status = 0;
  std::string body;
  if (TNetwork::Request(GetURL(path, true), status, body, headers, "POST", data,
                        mimeType.empty() ? DefaultMimeType : mimeType, m_cancellation.get())) {
    static constexpr std::array<std::string_view, 1> Names = {"publicURL"};
    std::vector<std::string> values;
    // publicURL is filled only when Request returned true and the answer's JSON names it.
    if (ReadJSONMembers(body, Names, values)) publicURL = std::move(values[0]);
  }
  return TNetwork::StatusToResult(status);
}

int32_t TGaiaHub::Download(std::string_view path, std::string& data) const {
  int32_t status = 0;
  // Whatever the status, data keeps the answer's body (the hub's error page on a failure).
  static_cast<void>(
      TNetwork::Request(GetURL(path, false), status, data, {}, "GET", {}, {}, m_cancellation.get()));
  // A 404 gives result 2 with the hub's page in data. An answer that never came gives status 500,
  // so result 4, with data empty.
  return TNetwork::StatusToResult(status);
}

}  // namespace kv
