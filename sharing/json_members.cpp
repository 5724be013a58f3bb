#include "sharing/json_members.h"

#include <cstdint>

#include "platform/json_text.h"

namespace kv {
namespace {

class TJSONCursor {
 public:
  explicit TJSONCursor(std::string_view text) : m_text(text) {}

  size_t Position() const { return m_pos; }
  void SetPosition(size_t pos) { m_pos = pos; }
  std::string_view Slice(size_t from) const { return m_text.substr(from, m_pos - from); }

  void SkipBlanks() {
    while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' ||
                                     m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
      ++m_pos;
  }

  // Skips blanks, then consumes c when it comes next.
  bool Take(char c) {
    SkipBlanks();
    if (m_pos < m_text.size() && m_text[m_pos] == c) {
      ++m_pos;
      return true;
    }
    return false;
  }

  char Peek() {
    SkipBlanks();
    return m_pos < m_text.size() ? m_text[m_pos] : '\0';
  }

  // A string starting at the current '"'; its unescaped text goes to out when out is given.
  bool ReadString(std::string* out) {
    return Take('"') && ReadJSONString(m_text, m_pos, out, jcbKept);
  }

  // A number or one of the three literals, as written.
  bool ReadScalar() {
    SkipBlanks();
    for (std::string_view literal : {"true", "false", "null"}) {
      if (m_text.substr(m_pos, literal.size()) == literal) {
        m_pos += literal.size();
        return true;
      }
    }
    const size_t start = m_pos;
    if (m_pos < m_text.size() && m_text[m_pos] == '-') ++m_pos;
    const size_t digits = m_pos;
    while (m_pos < m_text.size() && IsNumberChar(m_text[m_pos])) ++m_pos;
    return m_pos > digits && m_text[digits] >= '0' && m_text[digits] <= '9' && m_pos > start;
  }

  // Skips one value of any kind; nested containers are tracked with an explicit stack.
  bool SkipValue() {
    std::vector<char> open;
    do {
      const char c = Peek();
      if (c == '{' || c == '[') {
        ++m_pos;
        open.push_back(c == '{' ? '}' : ']');
        if (Take(open.back())) {
          open.pop_back();
        } else {
          if (open.back() == '}' && (!ReadString(nullptr) || !Take(':'))) return false;
          continue;
        }
      } else if (c == '"') {
        if (!ReadString(nullptr)) return false;
      } else if (!ReadScalar()) {
        return false;
      }
      // After a value: either the next item of the innermost container or its end.
      while (!open.empty()) {
        if (Take(',')) {
          if (open.back() == '}' && (!ReadString(nullptr) || !Take(':'))) return false;
          break;
        }
        if (!Take(open.back())) return false;
        open.pop_back();
      }
    } while (!open.empty());
    return true;
  }

 private:
  static bool IsNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
  }

  std::string_view m_text;
  size_t m_pos = 0;
};

// Reads an array of strings starting at the cursor's '['. False, with the cursor back at the
// '[', when an item is of another kind or the array is not well formed.
bool ReadStringArray(TJSONCursor& cursor, std::vector<std::string>& items) {
  const size_t start = cursor.Position();
  cursor.Take('[');
  if (cursor.Take(']')) return true;
  do {
    items.emplace_back();
    if (cursor.Peek() != '"' || !cursor.ReadString(&items.back())) {
      items.clear();
      cursor.SetPosition(start);
      return false;
    }
  } while (cursor.Take(','));
  if (cursor.Take(']')) return true;
  items.clear();
  cursor.SetPosition(start);
  return false;
}

TJSONMemberKind KindOfScalar(std::string_view written) {
  if (written == "null") return jmkNull;
  if (written == "true" || written == "false") return jmkLiteral;
  return jmkNumber;
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool ReadJSONMembers(std::string_view text, std::span<const std::string_view> names,
                     std::vector<TJSONMember>& members, bool* hasOtherMembers) {
  members.assign(names.size(), TJSONMember());
  bool other = false;
  auto finish = [&](bool ok) {
    if (!ok) {
      members.assign(names.size(), TJSONMember());
      other = false;
    }
    if (hasOtherMembers) *hasOtherMembers = other;
    return ok;
  };
  const size_t brace = text.find('{');
  if (brace == std::string_view::npos) return finish(false);
  TJSONCursor cursor(text);
  cursor.SetPosition(brace + 1);
  if (cursor.Take('}')) return finish(true);
  do {
    std::string name;
    if (cursor.Peek() != '"' || !cursor.ReadString(&name) || !cursor.Take(':'))
      return finish(false);
    size_t wanted = names.size();
    bool known = false;
    for (size_t i = 0; i < names.size(); ++i) {
      if (!EqualsIgnoringCase(name, names[i])) continue;
      known = true;
      if (members[i].Kind == jmkMissing) {
        wanted = i;
        break;
      }
    }
    if (!known) other = true;
    const char first = cursor.Peek();
    if (wanted == names.size()) {
      if (!cursor.SkipValue()) return finish(false);
      continue;
    }
    TJSONMember& member = members[wanted];
    if (first == '"') {
      member.Kind = jmkString;
      if (!cursor.ReadString(&member.Text)) return finish(false);
    } else if (first == '{') {
      member.Kind = jmkObject;
      if (!cursor.SkipValue()) return finish(false);
    } else if (first == '[') {
      member.Kind = jmkArray;
      member.StringArray = ReadStringArray(cursor, member.Strings);
      if (!member.StringArray && !cursor.SkipValue()) return finish(false);
    } else {
      const size_t start = cursor.Position();
      if (!cursor.ReadScalar()) return finish(false);
      const std::string_view written = cursor.Slice(start);
      member.Kind = KindOfScalar(written);
      // null is no value: as a text it reads as the empty one, never as the word "null".
      if (member.Kind != jmkNull) member.Text = std::string(written);
    }
  } while (cursor.Take(','));
  return finish(cursor.Take('}'));
}

bool ReadJSONMembers(std::string_view text, std::span<const std::string_view> names,
                     std::vector<std::string>& values) {
  std::vector<TJSONMember> members;
  const bool ok = ReadJSONMembers(text, names, members);
  values.clear();
  values.reserve(members.size());
  for (TJSONMember& member : members) values.push_back(std::move(member.Text));
  return ok;
}

}  // namespace kv
