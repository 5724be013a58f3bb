#include "sharing/gaia.h"

#include <array>
#include <ctime>
#include <vector>

#include "sharing/codecs.h"
#include "sharing/json_members.h"
#include "sharing/json_writer.h"
#include "sharing/network.h"

namespace kv {
namespace {

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// text without one trailing "/" or "\".
std::string_view WithoutDelimiter(std::string_view text) {
  if (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  return text;
}

void AppendMember(std::string& out, std::string_view name, std::string_view value) {
  if (out.size() > 1) out += ',';
  AppendJSONString(out, name);
  out += ':';
  AppendJSONString(out, value);
}

}  // namespace

bool IsWebURL(std::string_view url) {
  return StartsWithIgnoringCase(url, "http://") || StartsWithIgnoringCase(url, "https://");
}

void TGaiaHub::SetHost(std::string_view host) {
  if (host == m_host) return;
  m_host = WithoutDelimiter(host);
}

void TGaiaHub::SetPrivateKey(const IECPrivateKeyParameters& key) {
  if (key == m_privateKey) return;
  m_privateKey = key;
  m_address = key ? TCrypto::AddressOf(TCrypto::PublicKeyOf(key)) : std::string();
}

std::string TGaiaHub::GetHubInfo() const {
  std::string body;
  if (!IsWebURL(m_host)) return body;
  int32_t status = 0;
  if (!TNetwork::Request(m_host + "/hub_info", status, body, {}, "GET", {}, {})) body.clear();
  return body;
}

bool TGaiaHub::FetchHubInfo() {
  const std::string json = GetHubInfo();
  static constexpr std::array<std::string_view, 2> Names = {"read_url_prefix", "challenge_text"};
  std::vector<std::string> values;
  if (json.empty() || !ReadJSONMembers(json, Names, values)) return false;
  // An empty prefix is kept (the hub gave none); any other must be a web address, or reads
  // would go wherever the answer points.
  if (!values[0].empty() && !IsWebURL(values[0])) return false;
  m_urlPerfix = WithoutDelimiter(values[0]);
  m_challengeText = std::move(values[1]);
  m_token = MakeToken(m_challengeText);
  return true;
}

bool TGaiaHub::Connect() {
  if (m_urlPerfix.empty() || m_challengeText.empty()) return FetchHubInfo();
  m_token = MakeToken(m_challengeText);
  return true;
}

void TGaiaHub::ConnectWith(std::string_view urlPrefix, std::string_view challenge) {
  m_urlPerfix = urlPrefix;
  m_challengeText = challenge;
  m_token = MakeToken(m_challengeText);
}

std::string TGaiaHub::MakeToken(std::string_view challenge) const {
  if (!m_privateKey) throw TVLCryptoError("no private key to sign the hub token");
  std::string payload = "{";
  AppendMember(payload, "gaiaChallenge", challenge);
  AppendMember(payload, "hubUrl", m_host);
  AppendMember(payload, "iss", TCrypto::PublicKeyToHex(TCrypto::PublicKeyOf(m_privateKey)));
  AppendMember(payload, "salt", TCrypto::RandomHex(16, true));
  // The creation time: a hub whose bucket had its tokens revoked refuses any token without one,
  // and any made before the revocation.
  payload += ",\"iat\":";
  payload += std::to_string(static_cast<int64_t>(std::time(nullptr)));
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
                        mimeType.empty() ? DefaultMimeType : mimeType)) {
    static constexpr std::array<std::string_view, 1> Names = {"publicURL"};
    std::vector<std::string> values;
    if (ReadJSONMembers(body, Names, values)) publicURL = std::move(values[0]);
  }
  return TNetwork::StatusToResult(status);
}

int32_t TGaiaHub::Download(std::string_view path, std::string& data) const {
  int32_t status = 0;
  // Whatever the status, data keeps the answer's body (the hub's error page on a failure).
  static_cast<void>(TNetwork::Request(GetURL(path, false), status, data, {}, "GET", {}, {}));
  return TNetwork::StatusToResult(status);
}

}  // namespace kv
