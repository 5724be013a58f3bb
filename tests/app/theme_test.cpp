/*
 * Tests the theme singleton and the drawing built on it: half-to-even rounding, scaling by screen
 * resolution, the fixed size and color tables, the text-style table and how labels apply it, font
 * extraction and installation, icon rendering from SVG and bitmap resources, and edit painting.
 * ThemeTest starts the theme before each test and ends it after, so each test begins with a
 * freshly started theme. DrawerTest paints an edit state onto a magenta canvas and reads back
 * pixels. DrawEdit also writes LineHeight and FullyVisibleLinesCount into the state it is given,
 * and tests read them after painting.
 */
#include "app/theme.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <vector>

#include "app/configuration_folder.h"
#include "app/fonts.h"
#include "tests/app/app_test_support.h"
#include "viewer/engine_types.h"

namespace kv {
namespace {

class ThemeTest : public ::testing::Test {
 protected:
  // TestApplication runs before StartTheme so a Qt application exists for the theme to use.
  void SetUp() override {
    test::TestApplication();
    StartTheme();
  }
  void TearDown() override { EndTheme(); }
};

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
  // Exact halves go to the even integer, negatives included: -0.5 gives 0 and -1.5 gives -2; other
  // values round to nearest, so 76.8 gives 77 and 19.2 gives 19.
  const std::pair<double, int> cases[] = {
      {0.5, 0}, {1.5, 2}, {2.5, 2}, {12.5, 12}, {-0.5, 0}, {-1.5, -2}, {76.8, 77}, {19.2, 19}, {30 * 1.2, 36},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(RoundHalfEven(value), expected) << value;
}

TEST_F(ThemeTest, ScaleFollowsTheScreenResolution) {
  struct TCase {
    int PixelsPerInch;
    int Value;
    int Expected;
  };
  // Scale multiplies by the screen resolution over the base 96 and rounds half to even: 6 at 120
  // is 7.5, giving 8; 2 at 120 is 2.5, giving 2; 3 at 144 is 4.5, giving 4; 14 at 144 is 21. Zero
  // and negatives pass through at 96.
  const TCase cases[] = {
      {96, 1, 1},    {96, 14, 14},  {96, 24, 24},  {96, 0, 0},    {96, -3, -3},
      {120, 10, 12},  // 12.5 rounds to the even 12
      {120, 1, 1},   {120, 2, 2},   {120, 6, 8},   {120, 24, 30}, {144, 14, 21},
      {144, 1, 2},   {144, 3, 4},   {144, 24, 36}, {192, 7, 14},
  };
  EXPECT_EQ(Theme->BasePixelsPerInch, 96);
  for (const TCase& c : cases) {
    Theme->SetScreenPixelsPerInch(c.PixelsPerInch);
    EXPECT_EQ(Theme->ScreenPixelsPerInch(), c.PixelsPerInch);
    EXPECT_EQ(Theme->Scale(c.Value), c.Expected) << c.PixelsPerInch << " " << c.Value;
  }
  // Unset again, the resolution is the screen's logical one: Qt scales to the device itself.
  Theme->SetScreenPixelsPerInch(0);
  EXPECT_EQ(Theme->ScreenPixelsPerInch(), qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch()));
}

TEST_F(ThemeTest, SizesAndColors) {
  // The table holds 38 sizes read by index; GetSize returns them as stored even at 144 dpi, unlike
  // Scale.
  EXPECT_EQ(ThemeSizes.size(), 38u);
  EXPECT_EQ(Theme->GetSize(0), 18);
  EXPECT_EQ(Theme->GetSize(1), 24);
  EXPECT_EQ(Theme->GetSize(17), 224);
  EXPECT_EQ(Theme->GetSize(37), 4);
  // Sizes are not scaled.
  Theme->SetScreenPixelsPerInch(144);
  EXPECT_EQ(Theme->GetSize(17), 224);

  EXPECT_EQ(Theme->GetColor(Err), qRgba(255, 85, 66, 255));
  EXPECT_EQ(Theme->GetColor(KHO), qRgba(31, 32, 33, 255));
  EXPECT_EQ(Theme->GetColor(P1), qRgba(0x45, 0xE5, 0xD3, 255));
  EXPECT_EQ(Theme->GetColor(KH), qRgba(0x18, 0x19, 0x1A, 255));
  // Every color kind, not just the four named above, must be fully opaque.
  for (int kind = 0; kind < ColorKindCount; ++kind) {
    EXPECT_EQ(qAlpha(Theme->GetColor(TVLColorKind(kind))), 255) << kind;
  }
}

TEST_F(ThemeTest, TextStyles) {
  // name, font name as a label sets it, size at 96 pixels per inch
  const char* expected[TextStyleKindCount][3] = {
      {"H1", "Nexa Bold", "96"},
      {"H2", "Nexa Bold", "60"},
      {"H3", "Nexa Bold", "48"},
      {"H4", "Nexa Bold", "34"},
      {"H5", "Nexa Bold", "24"},
      {"H6", "Nexa Bold", "20"},
      {"Subtitle1", "Inter Medium", "18"},
      {"Subtitle2", "Inter Bold", "14"},
      {"BodyClient1", "Inter Medium", "13"},
      {"BodyClient2", "Inter Medium", "11"},
      {"Button1", "Nexa Bold", "16"},
      {"Button2", "Nexa Bold", "14"},
      {"Link1", "Inter Semi Bold", "16"},
      {"Link2", "Inter Semi Bold", "14"},
      {"Link3", "Inter Semi Bold", "10"},
      {"Caption", "Inter Bold", "12"},
      {"Overline", "Inter Semi Bold", "10"},
      {"Ext", "Roboto Condensed Bold", "9"},
  };
  for (int kind = 0; kind < TextStyleKindCount; ++kind) {
    const TVLTextStyle& style = ThemeTextStyles[kind];
    EXPECT_STREQ(style.Name, expected[kind][0]);
    // A style's font name is its family joined to its weight by a space, the same string a label
    // later sets as its font family; FontSize is the size at 96 dpi.
    EXPECT_EQ(std::string(style.FontFamily) + " " + style.FontWeight, expected[kind][1]) << style.Name;
    EXPECT_EQ(std::to_string(style.FontSize), expected[kind][2]) << style.Name;
  }
}

TEST_F(ThemeTest, ANewLabel) {
  TVLLabel label;
  // A new label is 224 by 24, plain text and top-left aligned, and records H1 as its style.
  EXPECT_EQ(label.size(), QSize(224, 24));
  EXPECT_EQ(label.TextStyle, H1);
  EXPECT_TRUE(label.text().isEmpty());
  EXPECT_EQ(label.alignment(), Qt::AlignLeft | Qt::AlignTop);
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  const QFont before = label.font();
  // A new label records H1, so applying it changes nothing.
  label.SetTextStyle(H1);
  EXPECT_EQ(label.font(), before);
  // Its font is not H1's: SetTextStyle(H1) leaves the font alone because the recorded style is
  // already H1.
  EXPECT_NE(label.font().family(), QStringLiteral("Nexa Bold"));
}

TEST_F(ThemeTest, SetTextStyleSetsNameAndScaledHeight) {
  struct TCase {
    int PixelsPerInch;
    TVLTextStyleKind Style;
    const char* Family;
    int PixelSize;
  };
  // The pixel size is the style's size scaled as by Scale: H5's 24 at 144 is 36, and BodyClient1's
  // 13 at 120 is 16.25, giving 16.
  const TCase cases[] = {
      {96, H5, "Nexa Bold", 24},
      {144, H5, "Nexa Bold", 36},
      {120, BodyClient1, "Inter Medium", 16},  // 16.25
      {96, Link1, "Inter Semi Bold", 16},
      {96, Ext, "Roboto Condensed Bold", 9},
  };
  for (const TCase& c : cases) {
    Theme->SetScreenPixelsPerInch(c.PixelsPerInch);
    TVLLabel label;
    label.SetTextStyle(c.Style);
    EXPECT_EQ(label.TextStyle, c.Style);
    EXPECT_EQ(label.font().family(), QString::fromLatin1(c.Family));
    EXPECT_EQ(label.font().pixelSize(), c.PixelSize) << c.Family << " at " << c.PixelsPerInch;
    // The same style again does nothing, even where the screen changed since.
    Theme->SetScreenPixelsPerInch(c.PixelsPerInch * 2);
    label.SetTextStyle(c.Style);
    // So a label's font keeps the resolution that was in force when its style last changed.
    EXPECT_EQ(label.font().pixelSize(), c.PixelSize);
  }
}

TEST_F(ThemeTest, LoadFontsExtractsAndInstallsEveryThemeFont) {
  // A temporary XDG location holds the configuration folder, so the fonts are extracted into a
  // fresh font folder.
  test::TTempXDG xdg;
  CreateConfigurationFolder();
  EXPECT_TRUE(Theme->LoadFonts());
  // Each listed font file must exist as a .ttf under FontFolder, and the three families must be
  // registered in Qt's font database.
  for (const char* file : ThemeFontFiles) {
    EXPECT_TRUE(QFileInfo::exists(FontFolder() + QString::fromLatin1(file) + ".ttf")) << file;
  }
  const QStringList families = QFontDatabase::families();
  for (const char* family : {"Inter", "League Spartan", "Roboto Condensed"}) {
    EXPECT_TRUE(families.contains(QString::fromLatin1(family))) << family;
  }
  // Extracted once: a second load finds the files.
  EXPECT_TRUE(Theme->LoadFonts());

  // Every style's font name resolves to its shipped face, Nexa Bold to its stand-in.
  const struct {
    const char* Name;
    const char* Family;  // the file's; Qt may name a face by its own family ("Inter Medium")
    const char* Style;
  } faces[] = {
      {"Nexa Bold", "League Spartan", "Bold"},
      {"Inter Medium", "Inter", "Medium"},
      {"Inter Bold", "Inter", "Bold"},
      {"Inter Semi Bold", "Inter", "Semi Bold"},
      {"Roboto Condensed Bold", "Roboto Condensed", "Bold"},
  };
  for (int kind = 0; kind < TextStyleKindCount; ++kind) {
    SCOPED_TRACE(ThemeTextStyles[kind].Name);
    TVLLabel label;
    if (kind == H1) label.SetTextStyle(H2);  // a new label records H1 without its font
    label.SetTextStyle(TVLTextStyleKind(kind));
    // Looks up the expected face by the family name the label set, then uses QFontInfo to see
    // which installed face Qt resolved it to: its family must start with the file's family and its
    // style name must match.
    const auto face = std::find_if(std::begin(faces), std::end(faces),
                                   [&](const auto& f) { return label.font().family() == QLatin1String(f.Name); });
    ASSERT_NE(face, std::end(faces)) << label.font().family().toStdString();
    const QFontInfo shown(label.font());
    EXPECT_TRUE(shown.family().startsWith(QLatin1String(face->Family))) << shown.family().toStdString();
    EXPECT_EQ(shown.styleName(), QLatin1String(face->Style));
  }
}

// vikNone asks for no picture and gets null rather than an exception.
TEST_F(ThemeTest, GetIconOfNoneIsNull) { EXPECT_EQ(Theme->GetIcon(vikNone, 18, 18, 2), nullptr); }

TEST_F(ThemeTest, GetIconDrawsAnSvgInsetIntoATransparentPicture) {
  // The fixture COPY_18PX.SVG is a red square filling its whole view.
  const auto icon = Theme->GetIcon(vikCopy, 18, 18, 2);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->size(), QSize(18, 18));
  // Inset 2.5 on every side: the square spans 2.5 to 15.5.
  EXPECT_EQ(qAlpha(icon->pixel(1, 1)), 0);
  EXPECT_EQ(qAlpha(icon->pixel(16, 16)), 0);
  EXPECT_EQ(qAlpha(icon->pixel(16, 9)), 0);
  EXPECT_EQ(icon->pixel(3, 3), qRgb(255, 0, 0));
  EXPECT_EQ(icon->pixel(14, 14), qRgb(255, 0, 0));
  // Column 2 spans 2 to 3 and the square starts at 2.5, so it is half covered and its alpha lies
  // strictly between 0 and 255.
  EXPECT_GT(qAlpha(icon->pixel(2, 9)), 0);
  EXPECT_LT(qAlpha(icon->pixel(2, 9)), 255);

  // At 144 pixels per inch the picture is 27 by 27 and the inset 3.5 (3 scaled, plus a half).
  Theme->SetScreenPixelsPerInch(144);
  // 18 times 1.5 is 27 and the margin 2 becomes 3; the square spans 3.5 to 23.5, so column 2 is
  // clear, columns 4 and 22 are red, and column 24 is clear again.
  const auto large = Theme->GetIcon(vikCopy, 18, 18, 2);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large->size(), QSize(27, 27));
  EXPECT_EQ(qAlpha(large->pixel(2, 13)), 0);
  EXPECT_EQ(large->pixel(4, 13), qRgb(255, 0, 0));
  EXPECT_EQ(large->pixel(22, 13), qRgb(255, 0, 0));
  EXPECT_EQ(qAlpha(large->pixel(24, 13)), 0);
}

TEST_F(ThemeTest, GetIconResamplesABitmap) {
  // vikLogin's file "login" has no extension, so it is no SVG: the 4 by 4 fixture (red left
  // half, blue right half) is resampled to the size asked for, margin or not.
  Theme->SetScreenPixelsPerInch(120);
  // At 120 dpi, 16 by 8 becomes 20 by 10; the margin of 3 is not applied, so the corner pixels are
  // the source's opaque red and blue.
  const auto icon = Theme->GetIcon(vikLogin, 16, 8, 3);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->size(), QSize(20, 10));
  EXPECT_EQ(QColor(icon->pixel(0, 0)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(icon->pixel(19, 9)), QColor(0, 0, 255));
  EXPECT_EQ(qAlpha(icon->pixel(0, 0)), 255);
}

TEST_F(ThemeTest, GetIconOfAMissingResourceThrows) {
  // Unlike vikNone, which returns null, these kinds throw TKException.
  EXPECT_THROW(Theme->GetIcon(vikDone, 18, 18, 0), TKException);
  EXPECT_THROW(Theme->GetIcon(vikLogo24, 24, 24, 0), TKException);
}

// The drawer's canvas: magenta around a 120 by 24 edit at (10, 5).
class DrawerTest : public ThemeTest {
 protected:
  void SetUp() override {
    ThemeTest::SetUp();
    State.Position = QPoint(10, 5);
    State.Size = QSize(120, 24);
    State.Font = QFont(QStringLiteral("DejaVu Sans"));
    State.Font.setPixelSize(12);
  }
  // Paints either the whole edit or only its background onto a fresh magenta canvas; a whole paint
  // also refreshes State's line measurements.
  QImage Paint(bool whole = true) {
    QImage image(140, 40, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 255));
    QPainter painter(&image);
    if (whole) {
      Drawer.DrawEdit(painter, State);
    } else {
      Drawer.DrawEditBackground(painter, State);
    }
    return image;
  }
  // The pixels of the edit's inside.
  std::vector<QRgb> Inside(const QImage& image) const {
    std::vector<QRgb> pixels;
    // Skips a 2-pixel border on every side, leaving out the edges and rounded corners; the 120 by
    // 24 edit at (10, 5) gives x 12 to 127 and y 7 to 26.
    for (int y = State.Position.y() + 2; y < State.Position.y() + State.Size.height() - 2; ++y) {
      for (int x = State.Position.x() + 2; x < State.Position.x() + State.Size.width() - 2; ++x) {
        pixels.push_back(image.pixel(x, y));
      }
    }
    return pixels;
  }
  int Count(const QImage& image, QRgb color) const {
    const std::vector<QRgb> pixels = Inside(image);
    return int(std::count(pixels.begin(), pixels.end(), color));
  }
  // The text's color where glyphs cover whole pixels.
  QRgb Brightest(const QImage& image) const {
    QRgb brightest = 0;
    for (const QRgb p : Inside(image)) {
      if (qGray(p) > qGray(brightest)) brightest = p;
    }
    // The alpha byte is masked off so the result compares with colors made by qRgb or taken from
    // the theme.
    return brightest & RGB_MASK;
  }

  TVLDrawer Drawer;
  TVLEditState State;
};

TEST_F(DrawerTest, BackgroundIsARoundedFieldOnTheHoverColor) {
  for (const bool over : {false, true}) {
    State.MouseOver = over;
    const QImage image = Paint(false);
    // The field is painted in the hover color when MouseOver is set; pixels outside the edit stay
    // magenta, and the middle shows the field color.
    const QRgb ground = Theme->GetColor(over ? KHO : KH);
    EXPECT_EQ(image.pixel(9, 4), qRgb(255, 0, 255));    // outside stays
    EXPECT_EQ(image.pixel(130, 29), qRgb(255, 0, 255));
    EXPECT_EQ(image.pixel(10, 5), ground);             // a rounded corner
    EXPECT_EQ(image.pixel(129, 28), ground);           // right of and below the field
    EXPECT_EQ(image.pixel(70, 17), qRgb(0x2A, 0x2C, 0x2E));
  }
}

TEST_F(DrawerTest, AnEmptyEditShowsThePlaceholder) {
  // A null list and a list with one empty string both count as empty and show the placeholder in
  // the theme's WM color.
  for (const QStringList& lines : {QStringList(), QStringList{QString()}}) {
    State.Lines = lines;
    EXPECT_EQ(Brightest(Paint()), Theme->GetColor(WM) & RGB_MASK);
  }
  // The placeholder is the whole text "Set file password", as wide as the font draws it.
  State.Lines = QStringList();
  const QImage image = Paint();
  // Checks that the placeholder is drawn in full: the six columns before its full advance must
  // hold partly covered ink, red between 0x80 and 0xF0, which rules out both the magenta canvas
  // and the dark field.
  const int textEnd = State.Position.x() + TVLDrawer::LeftTextSpacing +
                      QFontMetrics(State.Font).horizontalAdvance(QString::fromUtf8(passwordstr));
  bool inkNearTheEnd = false;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = textEnd - 6; x < textEnd; ++x) inkNearTheEnd |= qRed(image.pixel(x, y)) > 0x80 && qRed(image.pixel(x, y)) < 0xF0;
  }
  EXPECT_TRUE(inkNearTheEnd);
  // An empty edit still gets a line height but counts no fully visible lines.
  EXPECT_GT(State.LineHeight, 0);
  EXPECT_EQ(State.FullyVisibleLinesCount, 0);
}

TEST_F(DrawerTest, TextIsDrawnLightAndPasswordsMasked) {
  State.Lines = {QStringLiteral("secret")};
  const QImage plain = Paint();
  // Text is drawn in a fixed light color, and a single line within the height counts as one fully
  // visible line.
  EXPECT_EQ(Brightest(plain), qRgb(0xFA, 0xFF, 0xFE) & RGB_MASK);
  EXPECT_EQ(State.FullyVisibleLinesCount, 1);
  EXPECT_LE(State.LineHeight, State.Size.height() - TVLDrawer::BottomTextSpacing);

  State.PasswordChar = QLatin1Char('*');
  const QImage masked = Paint();
  // The password char stands for each character, so the masked picture must equal six asterisks
  // drawn without one; the char is cleared before that comparison.
  State.PasswordChar = QChar();
  State.Lines = {QStringLiteral("******")};
  EXPECT_EQ(masked, Paint());
  EXPECT_NE(masked, plain);
}

TEST_F(DrawerTest, SelectionIsATranslucentBandOverTheSelectedText) {
  State.Lines = {QStringLiteral("selection")};
  State.SelStart = QPoint(1, 0);
  State.SelLength = 3;
  const QImage forward = Paint();
  const QFontMetrics metrics(State.Font);
  // The band's top row lies above the glyphs: #20A9BC at alpha 97 over the field.
  const int top = State.Position.y() + TVLDrawer::TopTextSpacing + 1;
  const int left = State.Position.x() + TVLDrawer::LeftTextSpacing + metrics.horizontalAdvance(QStringLiteral("s"));
  const int right = left + metrics.horizontalAdvance(QStringLiteral("ele"));
  // Mixes each channel at 97/255; green goes from 0x2C toward 0xA9 as 44 + 125 * 97 / 255 = 44 +
  // 47 = 91. Red is not checked, and green and blue allow 2 for rounding.
  const auto blend = [](int ground, int band) { return ground + (band - ground) * 97 / 255; };
  const QRgb band = qRgb(blend(0x2A, 0x20), blend(0x2C, 0xA9), blend(0x2E, 0xBC));
  const QRgb inside = forward.pixel((left + right) / 2, top);
  EXPECT_LE(std::abs(qGreen(inside) - qGreen(band)), 2);
  EXPECT_LE(std::abs(qBlue(inside) - qBlue(band)), 2);
  // Two pixels past either end of the band the field color is untouched.
  EXPECT_EQ(forward.pixel(left - 2, top), qRgb(0x2A, 0x2C, 0x2E));
  EXPECT_EQ(forward.pixel(right + 2, top), qRgb(0x2A, 0x2C, 0x2E));

  // A selection of negative length counts back from its start.
  State.SelStart = QPoint(4, 0);
  State.SelLength = -3;
  EXPECT_EQ(Paint(), forward);
  // On another line, or empty, there is none.
  State.SelStart = QPoint(1, 1);
  State.SelLength = 3;
  const QImage none = Paint();
  EXPECT_EQ(none.pixel((left + right) / 2, top), qRgb(0x2A, 0x2C, 0x2E));
}

TEST_F(DrawerTest, CaretIsATurquoiseLineWhileVisible) {
  State.Lines = {QStringLiteral("ab")};
  State.CaretPos = QPoint(1, 0);
  const QRgb caret = qRgb(0x45, 0xE5, 0xD3);
  // While the caret is hidden, no pixel inside the edit has the caret color.
  EXPECT_EQ(Count(Paint(), caret), 0);
  State.CaretIsVisible = true;
  const QImage image = Paint();
  const int x = State.Position.x() + TVLDrawer::LeftTextSpacing + QFontMetrics(State.Font).horizontalAdvance(QStringLiteral("a"));
  // Two pixels wide, from one pixel below the top text spacing, one pixel longer than a line.
  const int top = State.Position.y() + TVLDrawer::TopTextSpacing + 1;
  // The caret covers columns x - 1 and x and rows top through top + LineHeight, that is LineHeight
  // + 1 rows, with no caret color beyond it on any side.
  for (const int column : {x - 1, x}) {
    EXPECT_EQ(image.pixel(column, top), caret) << column;
    EXPECT_EQ(image.pixel(column, top + State.LineHeight), caret) << column;
    EXPECT_NE(image.pixel(column, top - 1), caret) << column;
    EXPECT_NE(image.pixel(column, top + State.LineHeight + 1), caret) << column;
  }
  EXPECT_NE(image.pixel(x + 1, top + 2), caret);
  EXPECT_NE(image.pixel(x - 2, top + 2), caret);
}

TEST_F(DrawerTest, AMultiLineEditCountsItsFullyVisibleLines) {
  State.Size = QSize(120, 30);
  State.Multiline = true;
  State.Lines = {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four")};
  Paint();
  // The room is the height less the top spacing, one pixel and the bottom spacing; the count is
  // the largest whole number of lines of font height plus 2 that fits in it.
  const int room = State.Size.height() - TVLDrawer::TopTextSpacing - 1 - TVLDrawer::BottomTextSpacing;
  EXPECT_EQ(State.LineHeight, QFontMetrics(State.Font).height() + 2);
  EXPECT_LE(State.FullyVisibleLinesCount * State.LineHeight, room);
  EXPECT_GT((State.FullyVisibleLinesCount + 1) * State.LineHeight, room);
  // Never more than the lines there are.
  State.Multiline = false;
  State.Size = QSize(120, 200);
  Paint();
  // 200 pixels would hold more lines, yet the count stops at the four there are, even with
  // Multiline off.
  EXPECT_EQ(State.FullyVisibleLinesCount, 4);
}

}  // namespace
}  // namespace kv
