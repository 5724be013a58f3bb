#pragma once
// The program's preferences, window placement and recent files, kept in "Config.json" in the
// per-user configuration folder. One object (Settings), created and freed by the main window;
// main thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

enum TWindowState : uint8_t { wsNormal = 0, wsMinimized = 1, wsMaximized = 2, wsFullScreen = 3 };

// A section of the file; SetDefaults gives what a failed load leaves.
class TKestovaSettings {
 public:
  virtual ~TKestovaSettings() = default;
  virtual void SetDefaults() {}
};

class TKestovaViewerWindowSettings final : public TKestovaSettings {
 public:
  void SetDefaults() override;  // 600 wide, 800 high; the position is kept
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  TWindowState WindowState = wsNormal;
};

class TKestovaViewerViewSettings final : public TKestovaSettings {
 public:
  void SetDefaults() override;
  bool StatusBar = false;
  bool NodePathStatusBar = false;
};

// Row colors as the window system's color values (red in the low byte, or a system color).
class TKestovaViewerStyleSettings final : public TKestovaSettings {
 public:
  void SetDefaults() override;
  static constexpr int32_t NoColor = 0x1FFFFFFF;
  int32_t ContentOdd = 0;
  int32_t ContentEven = 0;
};

class TKestovaViewerAutoRefreshSettings final : public TKestovaSettings {
 public:
  void SetDefaults() override;
  bool Active = false;   // reload changed files at all
  bool Silent = false;   // without asking
  bool Instant = false;  // at once rather than at the next activation
};

// Recently opened files, oldest first.
class TKestovaViewerRecentSettings final : public TKestovaSettings {
 public:
  static constexpr int32_t DefaultLimit = 10;
  // A file's larger limit is read as this one: a list longer than a menu can show costs every
  // start and every open, and is written back whole.
  static constexpr int32_t MaxLimit = 100;
  void SetDefaults() override;  // Limit 10; the list is kept
  // Moves fileName to the end (newest), dropping the oldest entries beyond Limit.
  void AddFile(const std::string& fileName);
  int32_t Limit() const { return m_limit; }
  // Drops the oldest entries beyond a changed limit.
  void SetLimit(int32_t limit);
  std::vector<std::string> List;

 private:
  int32_t m_limit = 0;
};

class TKestovaViewerSettings {
 public:
  // Reads "Config.json" of the configuration folder. False when the file is missing or cannot
  // be read as settings: the sections then hold their defaults and the next Save writes.
  // Anything but a regular file is refused without blocking (a FIFO would wait for a writer).
  bool Load();
  // Writes the file when its text differs from the one last read or written. The text goes to
  // a temporary file renamed over the old one, so a crash never leaves half a file; it counts
  // as written only when that succeeded, so a failed write is retried at the next Save. Before
  // the first write over a file that could not be read, that file is kept beside it as
  // "Config.json.bak" (replacing an older one), so a hand edit gone wrong loses nothing.
  void Save();
  void ResetSections();

  // The file text: CR LF, one TAB per level, a blank after each colon.
  std::string ToJSON() const;
  // Reads text into this object; a UTF-8 byte-order mark, comments and unknown members are
  // passed over, members that are missing keep their values. The recent limit is bounded by
  // MaxLimit, and once the whole section is read only the newest entries of its list within its
  // limit (at least the default) are kept, whichever member came first. False when the text is
  // no settings object (members read before the fault are kept).
  [[nodiscard]] bool ReadJSON(std::string_view text);

  const std::string& FileName() const { return m_fileName; }

  std::string Version;
  TKestovaViewerWindowSettings Window;
  TKestovaViewerViewSettings View;
  TKestovaViewerStyleSettings Style;
  TKestovaViewerAutoRefreshSettings AutoRefresh;
  TKestovaViewerRecentSettings Recent;

 private:
  std::string m_fileName;
  std::string m_text;        // last read from or written to the file
  bool m_keepBackup = false;  // the file could not be read: keep it before writing over it
};

// The one settings object while the main window lives; set and cleared by the main window.
inline TKestovaViewerSettings* Settings = nullptr;

inline constexpr char SettingsFileName[] = "Config.json";
inline constexpr char SettingsBackupFileName[] = "Config.json.bak";

}  // namespace kv
