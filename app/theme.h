#pragma once
// The shell's visual theme: a size table, 18 named colors, 18 text styles, the font and icon
// files, all given at 96 pixels per inch and scaled to the screen; the themed label whose font
// follows a text style; and the drawer that paints an edit in the theme's dark colors.
// Theme is made by StartTheme and freed by EndTheme around the program. Main thread only.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>

class QPainter;

namespace kv {

// The texts of the controls.
inline constexpr char welcometitlestr[] = "Log in to continue.";
inline constexpr char welcomedescstr[] =
    "Please login with Blockstack to create your secure storage. Blockstack provides Distributed Storage that "
    "allows you to fully manage your identity and data and keep them private with GDPR compliance.";
inline constexpr char passwordstr[] = "Set file password";

enum TVLColorKind : uint8_t { P1, P2, P3, P4, S1, S2, S3, S4, WH, WM, WL, KH, KM, KL, WHO, WMO, KHO, Err };
inline constexpr int ColorKindCount = Err + 1;

enum TVLTextStyleKind : uint8_t {
  H1, H2, H3, H4, H5, H6,
  Subtitle1, Subtitle2, BodyClient1, BodyClient2, Button1, Button2,
  Link1, Link2, Link3, Caption, Overline, Ext,
};
inline constexpr int TextStyleKindCount = Ext + 1;

enum TVLFontKind : uint8_t { InterBold, InterMedium, InterRegular, InterSemiBold, NexaBold, RobotoCondensedBold };
inline constexpr int FontKindCount = RobotoCondensedBold + 1;

enum TVLIconKind : uint8_t {
  vikNone, vikCopy, vikDone, vikMore, vikPause, vikPlay, vikRefresh, vikAdd, vikClose, vikFile, vikArrow,
  vikLockWh, vikLockWm, vikLogo18, vikLogo18_2x, vikLogo24, vikLogo24_2x, vikLogo32, vikLogo32_2x, vikLogin,
  vikLogin2x,
};
inline constexpr int IconKindCount = vikLogin2x + 1;

// One text style. FontSize is in pixels at 96 pixels per inch; nothing reads the two metrics.
struct TVLTextStyle {
  const char* Name;
  const char* FontFamily;
  const char* FontWeight;
  int32_t FontSize;
  int32_t Metric1;
  int32_t Metric2;
};

inline constexpr std::array<int, 38> ThemeSizes = {
    18, 24, 32, 40, 12, 16, 4,   328, 8,  2,   6,  36, 52, 1,  320, 360, 172, 224, 10,
    290, 44, 116, 13, 19, 220, 300, 316, 93, 18, 128, 14, 104, 56, 68, 3,  3,   2,   4,
};

// Six hexadecimal digits each, read as opaque colors.
inline constexpr std::array<const char*, ColorKindCount> ThemeColors = {
    "45E5D3", "20A9BC", "14687B", "093456", "FBA52E", "EC3412", "A9160B", "740D09", "FAFFFE",
    "ABB2B2", "7B7B7B", "18191A", "2A2C2E", "3B4042", "A0A3A3", "616565", "1F2021", "FF5542",
};

inline constexpr std::array<TVLTextStyle, TextStyleKindCount> ThemeTextStyles = {{
    {"H1", "Nexa", "Bold", 96, 0, 0},
    {"H2", "Nexa", "Bold", 60, 0, 0},
    {"H3", "Nexa", "Bold", 48, 0, 0},
    {"H4", "Nexa", "Bold", 34, 0, 0},
    {"H5", "Nexa", "Bold", 24, 0, 0},
    {"H6", "Nexa", "Bold", 20, 0, 0},
    {"Subtitle1", "Inter", "Medium", 18, 0, 0},
    {"Subtitle2", "Inter", "Bold", 14, 0, 0},
    {"BodyClient1", "Inter", "Medium", 13, 16, 0},
    {"BodyClient2", "Inter", "Medium", 11, 16, 0},
    {"Button1", "Nexa", "Bold", 16, 0, 0},
    {"Button2", "Nexa", "Bold", 14, 0, -1},
    {"Link1", "Inter", "Semi Bold", 16, 0, 0},
    {"Link2", "Inter", "Semi Bold", 14, 0, 0},
    {"Link3", "Inter", "Semi Bold", 10, 0, 6},
    {"Caption", "Inter", "Bold", 12, 0, 4},
    {"Overline", "Inter", "Semi Bold", 10, 0, 6},
    {"Ext", "Roboto", "Condensed Bold", 9, 11, 1},
}};

// Each file is the resource named like it (without ".ttf") in the font resources.
inline constexpr std::array<const char*, FontKindCount> ThemeFontFiles = {
    "INTER-BOLD", "INTER-MEDIUM", "INTER-REGULAR", "INTER-SEMIBOLD", "NEXA BOLD", "ROBOTOCONDENSED-BOLD",
};

// The face of each font file: the name the text styles ask for ("<family> <weight>"), the
// family the shipped file declares and the face's weight in it. Qt finds a face by family and
// weight, so a name becomes its file's family (League Spartan stands in for Nexa Bold) and the
// label asks for the weight as well.
struct TVLFontFace {
  const char* Name;
  const char* Family;
  QFont::Weight Weight;
};
inline constexpr std::array<TVLFontFace, FontKindCount> ThemeFontFaces = {{
    {"Inter Bold", "Inter", QFont::Bold},
    {"Inter Medium", "Inter", QFont::Medium},
    {"Inter Regular", "Inter", QFont::Normal},
    {"Inter Semi Bold", "Inter", QFont::DemiBold},
    {"Nexa Bold", "League Spartan", QFont::Bold},
    {"Roboto Condensed Bold", "Roboto Condensed", QFont::Bold},
}};

inline constexpr std::array<const char*, IconKindCount> ThemeIconFiles = {
    "",
    "copy_18px.svg",
    "done_18px.svg",
    "more_vert_18px.svg",
    "pause_18px.svg",
    "play_arrow_18px.svg",
    "refresh_18px.svg",
    "add_18px.svg",
    "close_18px.svg",
    "i_file_icon.svg",
    "arrow_forward_18px.svg",
    "i_lock_wh_10px.svg",
    "i_lock_wm_10px.svg",
    "AppLogo18wm.png",
    "AppLogo18wm2x.png",
    "AppLogo24wh.png",
    "AppLogo24wh2x.png",
    "AppLogo32wh.png",
    "AppLogo32wh2x.png",
    "login",
    "login2x",
};

// Rounds to the nearest integer, halves to the even neighbour.
int RoundHalfEven(double value);

// The theme's base: the resolution its sizes are given at, and scaling to the screen's.
class TVLTheme {
 public:
  TVLTheme() = default;
  virtual ~TVLTheme() = default;
  TVLTheme(const TVLTheme&) = delete;
  TVLTheme& operator=(const TVLTheme&) = delete;

  virtual int GetSize(int index) const = 0;
  virtual QRgb GetColor(TVLColorKind kind) const = 0;
  virtual bool LoadFonts() = 0;
  // A new picture of Scale(width) by Scale(height), or null for vikNone.
  virtual std::unique_ptr<QImage> GetIcon(TVLIconKind kind, int width, int height, int margin) const = 0;

  // The screen's logical pixels per inch (Qt scales widget coordinates to the device itself),
  // or the value set by SetScreenPixelsPerInch.
  int ScreenPixelsPerInch() const;
  // 0 reads the screen again.
  void SetScreenPixelsPerInch(int pixelsPerInch) { m_screenPixelsPerInch = pixelsPerInch; }
  // value * ScreenPixelsPerInch / BasePixelsPerInch, rounded half to even.
  int Scale(int value) const;

  int32_t BasePixelsPerInch = 96;

 private:
  int m_screenPixelsPerInch = 0;
};

class TVLDarkTheme final : public TVLTheme {
 public:
  // Requires: 0 <= index < ThemeSizes.size().
  int GetSize(int index) const override { return ThemeSizes[index]; }
  QRgb GetColor(TVLColorKind kind) const override;
  // Installs every theme font (InstallFontFromResource of the file + ".ttf") and makes the
  // name of each installed one stand for its file's family; the result of the last one.
  // Requires: the application object and the configuration folder. Throws TKException for a
  // missing resource or a file that cannot be saved.
  bool LoadFonts() override;
  // From the resource named like the kind's file in upper case below ":/icons": SVG drawn
  // inset by Scale(margin) + 0.5 into a transparent picture, anything else resampled. Throws
  // TKException when the resource is missing or cannot be read as a picture.
  std::unique_ptr<QImage> GetIcon(TVLIconKind kind, int width, int height, int margin) const override;
};

// The one theme, between StartTheme and EndTheme.
extern TVLDarkTheme* Theme;
void StartTheme();
void EndTheme();

// A label whose font follows a theme text style: "<family> <weight>" at Scale(size) pixels, in
// that face's weight.
// Requires: the theme has started.
class TVLLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TVLLabel(QWidget* owner = nullptr);

  // An equal style does nothing.
  void SetTextStyle(TVLTextStyleKind style);

  // The style last applied; a new label says H1 although its font has none yet.
  TVLTextStyleKind TextStyle = H1;
};

// What the drawer needs of an edit, and the two layout values it leaves there. Character
// positions count from 0 in UTF-16 units; Y values are line indexes.
struct TVLEditState {
  QPoint Position;  // of the control on the canvas
  QSize Size;
  bool MouseOver = false;
  QFont Font;
  QStringList Lines;
  bool Multiline = false;
  QChar PasswordChar;  // null: the text is shown
  QPoint VisibleTextStart;
  QPoint CaretPos;
  bool CaretIsVisible = false;
  QPoint SelStart;
  int SelLength = 0;  // negative: the selection ends at SelStart
  // Written by DrawEdit.
  int LineHeight = 0;
  int FullyVisibleLinesCount = 0;
};

// Paints an edit in the theme's dark colors. Requires: the theme has started.
class TVLDrawer {
 public:
  static constexpr int LeftTextSpacing = 4;
  static constexpr int TopTextSpacing = 3;
  static constexpr int BottomTextSpacing = 3;

  // A rounded #2A2C2E field on KHO under the mouse, else on KH.
  void DrawEditBackground(QPainter& canvas, const TVLEditState& state) const;
  // A 2-pixel #45E5D3 line before the caret's character, while the caret shows.
  void DrawCaret(QPainter& canvas, const TVLEditState& state) const;
  // Background, the visible lines (or the placeholder), the selection and the caret.
  void DrawEdit(QPainter& canvas, TVLEditState& state) const;

 private:
  static int LineHeight(const QFont& font, const TVLEditState& state);
};

}  // namespace kv
