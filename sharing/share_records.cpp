/*
 * Builds the manifest and share records. Each manifest part name is published once through an
 * atomic state, so part threads can fill entries while others read them. The share caches its link
 * until a field it is built from changes.
 */
#include "sharing/share_records.h"

#include "platform/json_text.h"
#include "platform/secret.h"
#include "sharing/codecs.h"
#include "sharing/crypto.h"
#include "sharing/sharing_settings.h"

namespace kv {
namespace {

// Writes a JSON array of strings, e.g. ["a","b"]; an empty list gives [].
void AppendStringList(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    AppendJSONString(out, list[i]);
  }
  out += ']';
}

}  // namespace

void TVLFile::SetPartCount(int32_t count) {
  // A count of zero or below gives no entries; earlier entries go with the old array.
  m_partCount = count > 0 ? count : 0;
  m_parts = std::make_unique<TEntry[]>(static_cast<size_t>(m_partCount));
}

std::string TVLFile::Part(int32_t index) const {
  if (index < 0 || index >= m_partCount) return {};
  const TEntry& entry = m_parts[static_cast<size_t>(index)];
  // The acquire load pairs with SetPart's release store, so Name is fully written once esSet is
  // seen; an entry mid-write reads as empty.
  return entry.State.load(std::memory_order_acquire) == esSet ? entry.Name : std::string();
}

bool TVLFile::SetPart(int32_t index, std::string_view name) {
  if (index < 0 || index >= m_partCount) return false;
  TEntry& entry = m_parts[static_cast<size_t>(index)];
  int32_t unset = esUnset;
  // Only the thread that moves the entry from unset to writing writes Name; a later or concurrent
  // call fails.
  if (!entry.State.compare_exchange_strong(unset, esWriting, std::memory_order_acquire)) return false;
  entry.Name = name;
  entry.State.store(esSet, std::memory_order_release);
  return true;
}

int32_t TVLFile::UploadedPartCount() const {
  int32_t count = 0;
  // An entry set to an empty name is not counted.
  for (int32_t i = 0; i < m_partCount; ++i)
    if (m_parts[static_cast<size_t>(i)].State.load(std::memory_order_acquire) == esSet &&
        !m_parts[static_cast<size_t>(i)].Name.empty())
      ++count;
  return count;
}

std::string TVLFile::ToJSON() const {
  std::string out;
  // Each part costs up to 67 bytes, e.g. a 64-digit SHA-256 hex name, two quotes and a comma.
  out.reserve(64 + Name.size() + static_cast<size_t>(m_partCount) * 67);
  out += '{';
  AppendJSONMember(out, "Name", Name);
  AppendJSONMember(out, "Size", Size);
  if (!Recipe.empty()) {
    AppendJSONName(out, "Recipe");
    AppendStringList(out, Recipe);
  }
  AppendJSONMember(out, "PartSize", PartSize);
  AppendJSONName(out, "Parts");
  out += '[';
  for (int32_t i = 0; i < m_partCount; ++i) {
    if (i > 0) out += ',';
    // Unset entries are written as "", so Parts always has PartCount items.
    AppendJSONString(out, Part(i));
  }
  out += "]}";
  return out;
}

void TVLShare::SetFileName(std::string_view value) {
  if (value == m_fileName) return;
  m_fileName = value;
  m_cachedLink.clear();
}

void TVLShare::SetKey(std::string_view value) {
  if (value == std::string_view(m_key)) return;
  m_key.assign(value.data(), value.size());
  m_cachedLink.clear();
}

void TVLShare::SetPassword(std::string_view value) {
  if (value == std::string_view(m_password)) return;
  m_password.assign(value.data(), value.size());
  m_cachedLink.clear();
}

void TVLShare::SetError(TVLErrorKind error) {
  if (error == Error()) return;
  m_error.store(error, std::memory_order_release);
  SetState(vssStoped);
}

std::string TVLShare::GetLink() {
  // Checked before the cache, so an error hides even a link already made.
  if (Error() != vekNone) return {};
  if (!m_cachedLink.empty()) return std::string(m_cachedLink);
  TSecretString text = "{";
  AppendJSONMember(text, "VLV", ShareFormatVersion);
  AppendJSONMember(text, "FN", m_fileName);
  AppendJSONMember(text, "KY", m_key);
  text += '}';
  // With a password, the plain object is encrypted under a fresh random salt and replaced by an
  // object holding that salt and the base64url cipher.
  if (!m_password.empty()) {
    const std::string salt = TCrypto::RandomHex(16, true);
    const std::string cipher =
        TCrypto::EncryptWithPassword(m_password, salt, LinkPasswordIterations, text, true);
    text.assign(1, '{');  // not text = "{": GCC 12 warns there of an overlap it cannot have
    AppendJSONMember(text, "VLV", ShareFormatVersion);
    AppendJSONMember(text, "SL", salt);
    AppendJSONMember(text, "CN", Base64URLEncode(cipher));
    text += '}';
  }
  std::string deflated = RawDeflate(text, 1);
  // The deflated bytes are wiped on return; the cached copy lives in secret storage.
  const TWipeOnExit wipe(deflated);
  const std::string link = Base64URLEncode(deflated);
  m_cachedLink.assign(link.data(), link.size());
  return link;
}

}  // namespace kv
