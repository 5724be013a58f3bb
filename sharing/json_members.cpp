/*
 * Picks named members out of one JSON object in a text, matching names regardless of case, while
 * TJSONTextCursor does the lexing. ReadJSONMembers fills one TJSONMember per requested name with
 * its kind and its text or string array, and skips every other member. The second overload keeps
 * only the texts, and ReadStringArray serves array members.
 */
#include "sharing/json_members.h"

#include <cstdint>

#include "platform/json_text.h"

namespace kv {
namespace {

// Reads an array of strings starting at the cursor's '['. False, with the cursor back at the
// '[', when an item is of another kind or the array is not well formed.
bool ReadStringArray(TJSONTextCursor& cursor, std::vector<std::string>& items) {
  // The start is kept so that, on failure, the caller can skip the whole array from its '['.
  const size_t start = cursor.Position();
  cursor.Take('[');
  if (cursor.Take(']')) return true;
  do {
    items.emplace_back();
    // A trailing comma, as in ["a",], fails here, since the next item is not a string.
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

}  // namespace

// Only ASCII letters are folded; every other byte must match exactly.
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

bool StartsWithJSONObject(std::string_view text) {
  return TJSONTextCursor(text, jcbKept, jcmRefused).Peek() == '{';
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
  // The object begins at the first '{' anywhere in text. Anything before it is not read, and
  // nothing after the closing '}' is checked.
  const size_t brace = text.find('{');
  if (brace == std::string_view::npos) return finish(false);
  TJSONTextCursor cursor(text, jcbKept, jcmRefused);
  cursor.SetPosition(brace + 1);
  if (cursor.Take('}')) return finish(true);
  do {
    std::string name;
    if (cursor.Peek() != '"' || !cursor.ReadString(&name) || !cursor.Take(':'))
      return finish(false);
    // A name fills the first matching slot that is still missing, so a repeated member keeps its
    // first value. With names {"a","a"}, the object {"A":1,"a":2} gives "1" and "2".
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
    // A repeat of a known name is skipped, but it does not count as another member.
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
      // The text is the raw slice the cursor read, so a number keeps its written form: 1.50 stays
      // "1.50".
      const size_t start = cursor.Position();
      TJSONScalar scalar;
      if (!cursor.ReadScalar(scalar)) return finish(false);
      member.Kind = scalar.Kind == jskNull ? jmkNull : scalar.Kind == jskNumber ? jmkNumber : jmkLiteral;
      // null is no value: as a text it reads as the empty one, never as the word "null".
      if (member.Kind != jmkNull) member.Text = std::string(cursor.Slice(start));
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
  // On failure every text is empty, one per name; object and array members also give empty texts.
  for (TJSONMember& member : members) values.push_back(std::move(member.Text));
  return ok;
}

}  // namespace kv
