/*
 * Implements the dark theme and the two widgets that use it. Sizes, colors, fonts and icons come
 * from the header's tables and the linked Qt resources, and sizes are scaled from 96 pixels per
 * inch to the screen. TVLLabel and TVLDrawer read the global Theme without checking it, so
 * StartTheme must run before either is used. DrawEdit paints the background and then the text or
 * placeholder, stores the line layout in the state, and finishes by calling DrawCaret.
 */
#include "app/theme.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

#include "app/fonts.h"
#include "viewer/engine_types.h"

// The resources of a static library are linked in only when named.
static void InitThemeResources() { Q_INIT_RESOURCE(theme); }

namespace kv {

// Null until StartTheme and again after EndTheme.
TVLDarkTheme* Theme = nullptr;

namespace {

// The text and width of a line as the edit shows it.
QString VisibleText(const QString& line, QChar passwordChar) {
  // The password character replaces each UTF-16 unit one for one, so character positions index the
  // masked text the same way and widths are measured on what is drawn.
  return passwordChar.isNull() ? line : QString(line.size(), passwordChar);
}

// Throws TKException naming the path instead of returning empty bytes.
QByteArray ReadResource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw TKException("Resource not found: " + path.toStdString());
  return file.readAll();
}

}  // namespace

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and 25.5 gives 26.
int RoundHalfEven(double value) {
  // nearbyint rounds in the current mode, which is to nearest with halves to even.
  return static_cast<int>(std::nearbyint(value));
}

int TVLTheme::ScreenPixelsPerInch() const {
  // A positive override wins, and 0 means the screen is read again on every call, with nothing
  // cached.
  if (m_screenPixelsPerInch > 0) return m_screenPixelsPerInch;
  // The qobject_cast skips the screen when there is no GUI application, including when there is no
  // application at all. BasePixelsPerInch is then used, and Scale returns its input unchanged.
  const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr
                              ? QGuiApplication::primaryScreen()
                              : nullptr;
  return screen != nullptr ? qRound(screen->logicalDotsPerInch()) : BasePixelsPerInch;
}

int TVLTheme::Scale(int value) const {
  // At 144 pixels per inch, Scale(17) = 1.5 * 17 = 25.5, which rounds to 26. At 120, Scale(18) =
  // 22.5, which rounds to 22.
  return RoundHalfEven(static_cast<double>(ScreenPixelsPerInch()) / BasePixelsPerInch * value);
}

QRgb TVLDarkTheme::GetColor(TVLColorKind kind) const {
  QString text = QString::fromLatin1(ThemeColors[kind]);
  // The table stores digits without '#', and QColor::fromString needs the prefix. Six digits give
  // an alpha of 255.
  if (!text.startsWith(QLatin1Char('#'))) text.prepend(QLatin1Char('#'));
  return QColor::fromString(text).rgba();
}

bool TVLDarkTheme::LoadFonts() {
  bool result = false;
  for (int kind = 0; kind < FontKindCount; ++kind) {
    // Each pass overwrites result, so the value returned reflects only the last font in the table.
    result = InstallFontFromResource(QString::fromLatin1(ThemeFontFiles[kind]) + QStringLiteral(".ttf"));
    // The files declare their own families ("Inter", "League Spartan"), which the theme's
    // names do not match: without this, "Nexa Bold" or "Inter Bold" falls back to the
    // system's face.
    const TVLFontFace& face = ThemeFontFaces[kind];
    // A substitution is registered only when its font installed.
    if (result) QFont::insertSubstitution(QString::fromLatin1(face.Name), QString::fromLatin1(face.Family));
  }
  return result;
}

std::unique_ptr<QImage> TVLDarkTheme::GetIcon(TVLIconKind kind, int width, int height, int margin) const {
  // vikNone's file name is empty, and this returns before any resource is read.
  if (kind == vikNone) return nullptr;
  const QString file = QString::fromLatin1(ThemeIconFiles[kind]);
  // For example, "copy_18px.svg" is read from ":/icons/COPY_18PX.SVG".
  const QString resource = QStringLiteral(":/icons/") + file.toUpper();
  const int w = Scale(width);
  const int h = Scale(height);
  const QByteArray bytes = ReadResource(resource);
  // The suffix is taken from the table's name. "login" has none, so it takes the raster path along
  // with the PNG files.
  if (QFileInfo(file).suffix() == QLatin1String("svg")) {
    // With margin 2 at 96 pixels per inch and a width of 18, inset is 2.5 and the drawn width is
    // RoundHalfEven(18 - 5) = 13.
    const float inset = static_cast<float>(Scale(margin)) + 0.5F;
    auto icon = std::make_unique<QImage>(w, h, QImage::Format_ARGB32_Premultiplied);
    // The margin around the drawing is never painted, so it stays transparent.
    icon->fill(Qt::transparent);
    QSvgRenderer svg(bytes);
    if (!svg.isValid()) throw TKException("Not a picture: " + resource.toStdString());
    // The SVG is stretched to the target rectangle instead of being letterboxed.
    svg.setAspectRatioMode(Qt::IgnoreAspectRatio);
    QPainter painter(icon.get());
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(inset, inset, RoundHalfEven(w - 2 * inset), RoundHalfEven(h - 2 * inset)));
    return icon;
  }
  QImage loaded;
  // The format is detected from the bytes, not from the name.
  if (!loaded.loadFromData(bytes)) throw TKException("Not a picture: " + resource.toStdString());
  return std::make_unique<QImage>(loaded.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void StartTheme() {
  InitThemeResources();
  // Resources are initialised on every call, but the theme is made once, so repeated calls keep
  // the same object.
  if (Theme == nullptr) Theme = new TVLDarkTheme();
}

void EndTheme() {
  // Deleting null does nothing, so EndTheme may run twice, and resetting the pointer lets a later
  // StartTheme make a new theme.
  delete Theme;
  Theme = nullptr;
}

TVLLabel::TVLLabel(QWidget* owner) : QLabel(owner) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Size table entries 17 and 1, which are 224 by 24 and are not scaled.
  resize(Theme->GetSize(17), Theme->GetSize(1));
  QFont font = this->font();
  font.setStyleStrategy(QFont::PreferAntialias);
  setFont(font);
  setText(QString());
}

void TVLLabel::SetTextStyle(TVLTextStyleKind style) {
  if (style == TextStyle) return;
  TextStyle = style;
  const TVLTextStyle& text = ThemeTextStyles[style];
  QFont font = this->font();
  font.setStyleStrategy(QFont::PreferAntialias);
  // Link1 gives "Inter Semi Bold", which matches the DemiBold face. The family then resolves
  // through the substitution that LoadFonts registered.
  const QString name = QString::fromLatin1(text.FontFamily) + QLatin1Char(' ') + QString::fromLatin1(text.FontWeight);
  font.setFamily(name);
  for (const TVLFontFace& face : ThemeFontFaces) {
    // A name with no matching face keeps the font's previous weight.
    if (name == QLatin1String(face.Name)) font.setWeight(face.Weight);
  }
  // At 144 pixels per inch, H5's 24 becomes 36 pixels.
  font.setPixelSize(Theme->Scale(text.FontSize));
  setFont(font);
}

int TVLDrawer::LineHeight(const QFont& font, const TVLEditState& state) {
  // The single-line height of a fixed two-character sample, plus 2.
  const int textHeight = QFontMetrics(font).size(Qt::TextSingleLine, QStringLiteral(u"\u0179\u00C7")).height();
  // The cap keeps a line above the bottom spacing. A 16-pixel text gives 18, but a 20-high edit
  // caps it at 17. A tiny edit can yield 0 or less.
  return std::min(textHeight + 2, state.Size.height() - BottomTextSpacing);
}

void TVLDrawer::DrawEditBackground(QPainter& canvas, const TVLEditState& state) const {
  canvas.save();
  canvas.translate(state.Position);
  // The whole rectangle is filled first, so the rounded field's corners show KHO or KH.
  canvas.fillRect(QRect(QPoint(0, 0), state.Size), QColor::fromRgba(Theme->GetColor(state.MouseOver ? KHO : KH)));
  canvas.setRenderHint(QPainter::Antialiasing);
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(QColor(0x2A, 0x2C, 0x2E));
  // The width and height are reduced by one so the antialiased edge stays inside Size.
  canvas.drawRoundedRect(QRectF(0, 0, state.Size.width() - 1, state.Size.height() - 1), 3, 3);
  canvas.restore();
}

void TVLDrawer::DrawCaret(QPainter& canvas, const TVLEditState& state) const {
  if (!state.CaretIsVisible) return;
  // A caret on a line that doesn't exist is measured against an empty line, so it sits at
  // LeftTextSpacing.
  const QString line = state.CaretPos.y() >= 0 && state.CaretPos.y() < state.Lines.size() ? state.Lines[state.CaretPos.y()]
                                                                                         : QString();
  const int start = std::clamp(state.VisibleTextStart.x(), 0, int(line.size()));
  // For the line "abcdef" with a scroll of 2 and a caret at 5, the width of "cde" is measured.
  const int end = std::clamp(state.CaretPos.x(), start, int(line.size()));
  const QString beforeCaret = VisibleText(line.mid(start, end - start), state.PasswordChar);
  const int x = QFontMetrics(state.Font).horizontalAdvance(beforeCaret) + LeftTextSpacing;
  const int lineHeight = LineHeight(state.Font, state);
  // One pixel lower and one longer than a plain edit's caret, which runs a line's height down
  // from the top text spacing.
  const int top = (state.CaretPos.y() - state.VisibleTextStart.y()) * lineHeight + TopTextSpacing + 1;
  canvas.save();
  canvas.translate(state.Position);
  // The flat cap makes the 2-pixel line end exactly at its endpoints.
  canvas.setPen(QPen(QColor(0x45, 0xE5, 0xD3), 2, Qt::SolidLine, Qt::FlatCap));
  canvas.drawLine(x, top, x, top + lineHeight + 1);
  canvas.restore();
}

void TVLDrawer::DrawEdit(QPainter& canvas, TVLEditState& state) const {
  DrawEditBackground(canvas, state);
  canvas.save();
  canvas.translate(state.Position);
  canvas.setBrush(Qt::NoBrush);
  canvas.setFont(state.Font);
  const QFontMetrics metrics(state.Font);
  const QColor dim = QColor::fromRgba(Theme->GetColor(WM));
  const int lineCount = int(state.Lines.size());
  // At least 1, so the division below cannot be by zero.
  const int lineHeight = std::max(1, LineHeight(state.Font, state));
  state.LineHeight = lineHeight;
  state.FullyVisibleLinesCount =
      std::min((state.Size.height() - TopTextSpacing - 1 - BottomTextSpacing) / lineHeight, lineCount);
  const int firstLine = state.VisibleTextStart.y();
  // A multiline edit also draws one partly visible line, but never past the last line. This is 0
  // or less when the first line lies beyond the text.
  const int linesDrawn = std::min(state.Multiline ? state.FullyVisibleLinesCount + 1 : 1, lineCount - firstLine);
  const auto textAt = [&](int x, int y, const QString& text) {
    canvas.drawText(QPoint(x, y + metrics.ascent()), text);
  };
  // The checks short-circuit, so Lines[firstLine] is read only when it is in range. The dim
  // placeholder appears whenever the first visible line is empty.
  if (linesDrawn <= 0 || firstLine < 0 || state.Lines[firstLine].isEmpty()) {
    canvas.setPen(dim);
    textAt(LeftTextSpacing, TopTextSpacing + 1, QString::fromUtf8(passwordstr));
  } else {
    canvas.setPen(QColor(0xFA, 0xFF, 0xFE));
    int selectionStart = state.SelStart.x();
    int selectionLength = state.SelLength;
    if (selectionLength < 0) {
      // A SelStart.x of 5 with a length of -3 becomes a start of 2 and a length of 3.
      selectionStart += selectionLength;
      selectionLength = -selectionLength;
    }
    for (int row = 0; row < linesDrawn; ++row) {
      const int lineIndex = firstLine + row;
      const QString line = VisibleText(state.Lines[lineIndex], state.PasswordChar);
      const int start = std::clamp(state.VisibleTextStart.x(), 0, int(line.size()));
      const int rowTop = lineHeight * row + TopTextSpacing + 1;
      // textAt adds the ascent, so y is the top of the glyphs, drawn 2 pixels below the row top.
      textAt(LeftTextSpacing, rowTop + 2, line.mid(start));
      // Only the line that SelStart is on gets a highlight.
      if (lineIndex != state.SelStart.y() || selectionLength == 0) continue;
      const int from = std::clamp(selectionStart, start, int(line.size()));
      const int to = std::clamp(selectionStart + selectionLength, from, int(line.size()));
      const int left = LeftTextSpacing + metrics.horizontalAdvance(line.mid(start, from - start));
      const int width = metrics.horizontalAdvance(line.mid(from, to - from));
      // The fill comes after the text, so the translucent colour tints the glyphs beneath it.
      canvas.fillRect(QRect(left, rowTop, width, lineHeight), QColor(0x20, 0xA9, 0xBC, 97));
    }
  }
  canvas.restore();
  // This runs after restore because DrawCaret does its own translation.
  DrawCaret(canvas, state);
}

}  // namespace kv
