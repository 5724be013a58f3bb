/*
 * Converts the settings object to its JSON text and back. ToJSON drives TSettingsWriter, which
 * tracks the nesting level and whether a member is the first in its object, to place commas, line
 * breaks and tabs. ReadJSON drives TSettingsReader, passing one member callback per section; typed
 * helpers convert each scalar and refuse wrong kinds, and unknown members are skipped. The
 * sections' defaults and the recent list's trimming also live here.
 */
#include "app/settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>

#include "platform/json_text.h"

namespace kv {

namespace {

constexpr std::string_view Utf8ByteOrderMark = "\xEF\xBB\xBF";
// The order must match TWindowState's values: ToJSON indexes this array by the state, and
// ReadWindowState casts the index back.
constexpr std::array<std::string_view, 4> WindowStateNames = {"wsNormal", "wsMinimized", "wsMaximized", "wsFullScreen"};

// The settings text: comments are blanks, and every nested value the settings don't know is
// skipped by the cursor without recursion.
class TSettingsReader : public TJSONTextCursor {
 public:
  explicit TSettingsReader(std::string_view text) : TJSONTextCursor(text, jcbRefused, jcmSkipped) {}

  // Calls onMember with each member name; onMember reads or skips the value.
  bool ReadObject(const std::function<bool(const std::string& name)>& onMember) {
    // An empty object "{}" succeeds without calling onMember; a comma before '}' fails, because a
    // string name must follow each comma.
    if (!Take('{')) return false;
    if (Take('}')) return true;
    std::string name;
    do {
      name.clear();
      if (!ReadString(&name) || !Take(':') || !onMember(name)) return false;
    } while (Take(','));
    return Take('}');
  }

  // Keeps the newest (last) keep items: a list far longer than it could ever be used costs no
  // more than reading it.
  bool ReadStringList(std::vector<std::string>& out, size_t keep) {
    if (!Take('[')) return false;
    std::vector<std::string> items;
    if (!Take(']')) {
      TJSONScalar item;
      do {
        if (!ReadScalar(item)) return false;
        // A number keeps its text, so a file name written as a bare number still reads as that
        // text.
        if (item.Kind != jskString && item.Kind != jskNumber) return false;
        items.push_back(std::move(item.Text));
        // Trims while reading so memory stays bounded: with keep 100, the list reaches 216 items,
        // is cut to the newest 100, and is cut again only after 116 more.
        if (items.size() >= 2 * keep + 16) items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(keep));
      } while (Take(','));
      if (!Take(']')) return false;
    }
    // Final cut: 150 items with keep 100 drop the first 50.
    if (items.size() > keep) items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(keep));
    out = std::move(items);
    return true;
  }
};

// A whole number in the 32-bit range, given as a number or as a string.
bool ToInt32(const TJSONScalar& value, int32_t& out) {
  if (value.Kind != jskNumber && value.Kind != jskString) return false;
  const char* first = value.Text.data();
  const char* last = first + value.Text.size();
  int64_t number = 0;
  const auto [end, error] = std::from_chars(first, last, number);
  // The whole text must be the number: "1.5" or "12px" stops parsing early, leaving end before
  // last, and is refused.
  if (error != std::errc() || end != last || value.Text.empty()) return false;
  // Parsing into 64 bits lets a value such as 3000000000 be read and then refused here; a value
  // beyond 64 bits already fails in from_chars.
  if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) return false;
  out = static_cast<int32_t>(number);
  return true;
}

bool ReadInt32(TSettingsReader& reader, int32_t& out) {
  TJSONScalar value;
  return reader.ReadScalar(value) && ToInt32(value, out);
}

bool ReadBool(TSettingsReader& reader, bool& out) {
  TJSONScalar value;
  if (!reader.ReadScalar(value)) return false;
  if (value.Kind != jskTrue && value.Kind != jskFalse) return false;
  out = value.Kind == jskTrue;
  return true;
}

bool ReadText(TSettingsReader& reader, std::string& out) {
  TJSONScalar value;
  if (!reader.ReadScalar(value)) return false;
  // null reads as an empty text rather than a fault.
  if (value.Kind == jskNull) {
    out.clear();
    return true;
  }
  if (value.Kind != jskString && value.Kind != jskNumber) return false;
  out = std::move(value.Text);
  return true;
}

// By name or by number; a name or number that is no value keeps the old one.
bool ReadWindowState(TSettingsReader& reader, TWindowState& out) {
  TJSONScalar value;
  if (!reader.ReadScalar(value)) return false;
  if (value.Kind == jskString) {
    for (size_t i = 0; i < WindowStateNames.size(); ++i) {
      // The names are distinct, so at most one matches; an unknown name keeps the old state and
      // still returns true, so the read goes on.
      if (value.Text == WindowStateNames[i]) out = static_cast<TWindowState>(i);
    }
    return true;
  }
  int32_t number = 0;
  if (value.Kind != jskNumber) return false;
  // For example, 2 gives wsMaximized, while 7 or -1 keeps the old state.
  if (ToInt32(value, number) && number >= 0 && number < static_cast<int32_t>(WindowStateNames.size())) {
    out = static_cast<TWindowState>(number);
  }
  return true;
}

// Writes the members of the human-readable layout: one per line, a TAB per level.
class TSettingsWriter {
 public:
  // Opening the outer object with an empty name writes just '{'; m_first makes the first member
  // skip its comma.
  void Open(std::string_view name) {
    Name(name);
    m_out += '{';
    ++m_level;
    m_first = true;
  }
  // The brace goes on its own line at the parent's level; clearing m_first gives the next sibling
  // a comma.
  void Close() {
    --m_level;
    m_out += "\r\n";
    Indent();
    m_out += '}';
    m_first = false;
  }
  void Int(std::string_view name, int64_t value) {
    Name(name);
    m_out += std::to_string(value);
  }
  void Bool(std::string_view name, bool value) {
    Name(name);
    m_out += value ? "true" : "false";
  }
  void Text(std::string_view name, std::string_view value) {
    Name(name);
    AppendJSONString(m_out, value);
  }
  // The value name and a comment listing every name; the comma, when one follows, comes before
  // the comment, so callers write this last in its object.
  void LastEnum(std::string_view name, std::string_view value, const std::array<std::string_view, 4>& names) {
    Text(name, value);
    // This trailing comment is why the reader must treat comments as blanks.
    m_out += " // ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) m_out += ',';
      AppendJSONString(m_out, names[i]);
    }
  }
  void List(std::string_view name, const std::vector<std::string>& items) {
    Name(name);
    m_out += '[';
    // An empty list stays on one line as "[]".
    if (items.empty()) {
      m_out += ']';
      return;
    }
    ++m_level;
    for (size_t i = 0; i < items.size(); ++i) {
      // Each item sits on its own line, one level deeper than the member name.
      m_out += i > 0 ? ",\r\n" : "\r\n";
      Indent();
      AppendJSONString(m_out, items[i]);
    }
    --m_level;
    m_out += "\r\n";
    Indent();
    m_out += ']';
  }
  std::string Take() { return std::move(m_out); }

 private:
  void Indent() { m_out.append(static_cast<size_t>(m_level), '\t'); }
  void Name(std::string_view name) {
    if (name.empty()) return;  // the outer object
    m_out += m_first ? "\r\n" : ",\r\n";
    m_first = false;
    Indent();
    AppendJSONString(m_out, name);
    m_out += ": ";
  }

  std::string m_out;
  int m_level = 0;
  bool m_first = true;
};

}  // namespace

void TKestovaViewerWindowSettings::SetDefaults() {
  Height = 800;
  Width = 600;
}

void TKestovaViewerViewSettings::SetDefaults() {
  StatusBar = true;
  NodePathStatusBar = true;
}

void TKestovaViewerStyleSettings::SetDefaults() {
  ContentEven = NoColor;
  ContentOdd = 16448250;  // 0xFAFAFA, a very light grey
}

void TKestovaViewerAutoRefreshSettings::SetDefaults() {
  Active = true;
  Silent = true;
  Instant = false;
}

void TKestovaViewerRecentSettings::SetDefaults() { SetLimit(DefaultLimit); }

void TKestovaViewerRecentSettings::AddFile(const std::string& fileName) {
  for (auto it = List.begin(); it != List.end(); ++it) {
    if (*it == fileName) {
      List.erase(it);
      break;
    }
  }
  // Removing a duplicate first makes the file move to the end. Keeping limit − 1 leaves room for
  // the new entry: limit 10 with 10 entries keeps 9 and then adds one. A limit of 0 or less
  // empties the list, which then holds only this file; the 64-bit math keeps limit − 1 from
  // overflowing.
  const int64_t keep = std::max<int64_t>(int64_t{m_limit} - 1, 0);
  if (static_cast<int64_t>(List.size()) > keep) List.erase(List.begin(), List.end() - keep);
  List.push_back(fileName);
}

void TKestovaViewerRecentSettings::SetLimit(int32_t limit) {
  if (limit == m_limit) return;
  m_limit = limit;
  // A negative limit counts as 0 and empties the list.
  const int64_t keep = std::max<int64_t>(limit, 0);
  if (static_cast<int64_t>(List.size()) > keep) List.erase(List.begin(), List.end() - keep);
}

void TKestovaViewerSettings::ResetSections() {
  Window.SetDefaults();
  View.SetDefaults();
  Style.SetDefaults();
  AutoRefresh.SetDefaults();
  Recent.SetDefaults();
}

std::string TKestovaViewerSettings::ToJSON() const {
  TSettingsWriter w;
  w.Open("");
  w.Text("Version", Version);
  w.Open("Window");
  w.Int("Left", Window.Left);
  w.Int("Top", Window.Top);
  w.Int("Width", Window.Width);
  w.Int("Height", Window.Height);
  // A state outside the names is written as "wsNormal", so the text always names a valid state.
  const size_t state = Window.WindowState < WindowStateNames.size() ? Window.WindowState : 0;
  // Written last in Window, because its comment follows the value.
  w.LastEnum("WindowState", WindowStateNames[state], WindowStateNames);
  w.Close();
  w.Open("View");
  w.Bool("StatusBar", View.StatusBar);
  w.Bool("NodePathStatusBar", View.NodePathStatusBar);
  w.Close();
  w.Open("Style");
  w.Int("ContentOdd", Style.ContentOdd);
  w.Int("ContentEven", Style.ContentEven);
  w.Close();
  w.Open("AutoRefresh");
  w.Bool("Active", AutoRefresh.Active);
  w.Bool("Silent", AutoRefresh.Silent);
  w.Bool("Instant", AutoRefresh.Instant);
  w.Close();
  w.Open("Recent");
  w.List("List", Recent.List);
  // Limit follows List here, but the reader accepts either order.
  w.Int("Limit", Recent.Limit());
  w.Close();
  w.Close();
  return w.Take();
}

bool TKestovaViewerSettings::ReadJSON(std::string_view text) {
  // Some editors start a UTF-8 file with a byte-order mark.
  if (text.starts_with(Utf8ByteOrderMark)) text.remove_prefix(Utf8ByteOrderMark.size());
  TSettingsReader r(text);
  auto section = [&r](const std::function<bool(const std::string&)>& onMember) { return r.ReadObject(onMember); };
  const bool read = r.ReadObject([&](const std::string& name) {
    if (name == "Version") return ReadText(r, Version);
    if (name == "Window") {
      return section([&](const std::string& member) {
        if (member == "Left") return ReadInt32(r, Window.Left);
        if (member == "Top") return ReadInt32(r, Window.Top);
        if (member == "Width") return ReadInt32(r, Window.Width);
        if (member == "Height") return ReadInt32(r, Window.Height);
        if (member == "WindowState") return ReadWindowState(r, Window.WindowState);
        // Skipping unknown members lets added keys pass without failing the load.
        return r.SkipValue();
      });
    }
    if (name == "View") {
      return section([&](const std::string& member) {
        if (member == "StatusBar") return ReadBool(r, View.StatusBar);
        if (member == "NodePathStatusBar") return ReadBool(r, View.NodePathStatusBar);
        return r.SkipValue();
      });
    }
    if (name == "Style") {
      return section([&](const std::string& member) {
        if (member == "ContentOdd") return ReadInt32(r, Style.ContentOdd);
        if (member == "ContentEven") return ReadInt32(r, Style.ContentEven);
        return r.SkipValue();
      });
    }
    if (name == "AutoRefresh") {
      return section([&](const std::string& member) {
        if (member == "Active") return ReadBool(r, AutoRefresh.Active);
        if (member == "Silent") return ReadBool(r, AutoRefresh.Silent);
        if (member == "Instant") return ReadBool(r, AutoRefresh.Instant);
        return r.SkipValue();
      });
    }
    if (name == "Recent") {
      // The list is cut only once the whole section is read, as if "List" came before "Limit"
      // whatever their order; no limit counts beyond MaxLimit, so no list is read beyond it.
      std::optional<std::vector<std::string>> list;
      std::optional<int32_t> limit;
      const bool read = section([&](const std::string& member) {
        if (member == "List") {
          list.emplace();
          // The reader keeps only the newest MaxLimit entries, whatever limit the file gives.
          return r.ReadStringList(*list, static_cast<size_t>(TKestovaViewerRecentSettings::MaxLimit));
        }
        if (member == "Limit") {
          int32_t value = 0;
          if (!ReadInt32(r, value)) return false;
          // A larger limit is read as MaxLimit; a negative one passes through, and SetLimit then
          // treats it as 0.
          limit = std::min(value, TKestovaViewerRecentSettings::MaxLimit);
          return true;
        }
        return r.SkipValue();
      });
      // What was read stays, also when a fault followed it.
      if (list) {
        // At least DefaultLimit entries are kept. With Limit 50 and 80 entries, the oldest 30 are
        // dropped; without a Limit member, the current limit is used.
        const int32_t keep = std::max(limit.value_or(Recent.Limit()), TKestovaViewerRecentSettings::DefaultLimit);
        if (list->size() > static_cast<size_t>(keep)) list->erase(list->begin(), list->end() - keep);
        Recent.List = std::move(*list);
      }
      // Applied after the list is assigned, so a changed limit trims the list once more.
      if (limit) Recent.SetLimit(*limit);
      return read;
    }
    // An unknown top-level member is skipped rather than failing the read.
    return r.SkipValue();
  });
  // Text left after the object makes the read fail, though the members already read stay.
  return read && r.AtEnd();
}

}  // namespace kv
