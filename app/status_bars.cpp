/*
 * Fills and draws the main window's two status bars and formats the numbers they show. Main_sb
 * keeps one text per panel; the load, statistics and find reports change those texts through
 * SetPanelText, which only schedules a repaint. paintEvent lays the panels out from the left with
 * PanelWidth, the same widths PanelAt adds up, so hints match what is drawn. The sync panel picks
 * one of two prebuilt icons from the sync status at each paint. NodePath_sb keeps the whole UTF-8
 * path for copying and a cut copy for painting, and both copy through CopyTextToClipboard.
 */
#include "app/status_bars.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include "viewer/json_provider.h"
#include "viewer/provider.h"
#include "viewer/qt/document_view.h"
#include "viewer/qt/json_viewer.h"

namespace kv {

namespace {

QString LengthText(int64_t length) { return QStringLiteral("Length: %1").arg(FormatGrouped(length)); }

// Logical dpi over 96, so 1.0 at 96 dpi and 1.25 at 120 dpi; every 96-dpi size here is multiplied
// by it.
double Scale(const QWidget* widget) { return widget->logicalDpiX() / 96.0; }

// The two sync icons: a grey ring without an account, a green disc with a tick with one.
QPixmap MakeSyncIcon(bool active) {
  // A transparent 16 by 16 canvas, so the bar's background shows around the ring or disc.
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  if (active) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2E, 0xA0, 0x43));
    painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(4.5, 8.2), QPointF(7, 10.7), QPointF(11.5, 5.5)}));
  } else {
    painter.setPen(QPen(QColor(0x9A, 0x9A, 0x9A), 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(2, 2, 12, 12));
    painter.drawLine(QPointF(4.5, 11.5), QPointF(11.5, 4.5));
  }
  return pixmap;
}

}  // namespace

// Uses the default locale at each call; in an English locale 1234567 gives "1,234,567".
QString FormatGrouped(int64_t value) { return QLocale().toString(qlonglong(value)); }

QString FormatPercent(double fraction) {
  // llround rounds halves away from zero: 0.375 gives 37.5, then 38, then "38%".
  return QString::number(std::llround(fraction * 100.0)) + QLatin1Char('%');
}

QString GetDocumentInfoText(const TKProvider* provider) {
  if (provider == nullptr) return {};
  // Failure is checked before availability, so a failed count shows the not-counted message and
  // not "Processing...".
  if (provider->MoreInfoFailed()) return QString::fromLatin1(TKProvider::NotCountedMessage);
  if (!provider->MoreInfoIsAvailable()) return QString::fromLatin1(ProcessingHint);
  const auto* json = dynamic_cast<const TKJSONProvider*>(provider);
  // A provider that is not JSON has no statistics and gets an empty hint.
  if (json == nullptr) return {};
  const TKJSONStatistics& s = json->Statistics();
  const std::pair<const char*, int64_t> lines[] = {
      {"Total", s.Count},         {"Object", s.ObjectCount}, {"Array", s.ArrayCount},  {"String", s.StringCount},
      {"Number", s.NumberCount}, {"Boolean", s.BooleanCount}, {"Null", s.NullCount}};
  QString text;
  for (const auto& [label, value] : lines) {
    // The separator goes only between lines, so the text never ends with CR LF.
    if (!text.isEmpty()) text += QStringLiteral("\r\n");
    text += QString::fromLatin1(label) + QStringLiteral(": ") + FormatGrouped(value);
  }
  return text;
}

bool CopyTextToClipboard(std::string_view text) {
  try {
    // The desktop's sink is used when one exists; otherwise Qt's clipboard gets the text decoded
    // from UTF-8.
    if (TKDesktopServices* desktop = DesktopServices()) {
      std::unique_ptr<TKClipboardText> clipboard = desktop->BeginClipboardText();
      clipboard->Write(text.data(), text.size());
      clipboard->Commit();
    } else {
      QGuiApplication::clipboard()->setText(QString::fromUtf8(text.data(), qsizetype(text.size())));
    }
    return true;
  } catch (const std::exception&) {
    return false;  // the clipboard keeps what it had
  }
}

// ---- Main_sb ----

TKMainStatusBar::TKMainStatusBar(QWidget* parent) : QStatusBar(parent) {
  setObjectName(QStringLiteral("Main_sb"));
  // The height is truncated after scaling: at 120 dpi 24 times 1.25 gives 30.
  setFixedHeight(int(24 * Scale(this)));
  setMouseTracking(true);
  m_icons = {MakeSyncIcon(false), MakeSyncIcon(true)};
}

void TKMainStatusBar::SetSyncStatus(const TKSyncStatus* status) {
  m_sync = status;
  update();
}

void TKMainStatusBar::SetPanelText(int panel, const QString& text) {
  // at() throws for a panel outside 0 to 3, including a negative one cast to a huge index.
  QString& slot = m_texts.at(size_t(panel));
  // An unchanged text returns before scheduling any repaint.
  if (slot == text) return;
  slot = text;
  // The finder runs on its own thread and the loader lets events run, so a scheduled paint is
  // enough; painting here at once would only repeat for every report.
  update();
}

void TKMainStatusBar::Clear() {
  for (int panel = 0; panel < PanelCount; ++panel) SetPanelText(panel, QString());
}

int TKMainStatusBar::PanelWidth(int panel) const {
  // At 144 dpi the length panel's 235 becomes 352.5, rounded to 353.
  const int width = int(std::lround(PanelWidths.at(size_t(panel)) * Scale(this)));
  if (panel != LengthPanel) return width;
  // The length and count grow with the document and the font, so a nine-digit count is not
  // cut: the panel is at least its set width and as wide as its text.
  const int needed = fontMetrics().horizontalAdvance(m_texts[size_t(panel)]) + int(std::lround(PanelTextPadding * Scale(this)));
  return std::max(width, needed);
}

int TKMainStatusBar::PanelAt(int x) const {
  int right = 0;
  // The last panel is never tested, so any x past the others falls to it. At 96 dpi with the
  // length panel at its set width, x = 290 passes 50 and 285 and stops at 315: the sync panel.
  for (int panel = 0; panel < PanelCount - 1; ++panel) {
    right += PanelWidth(panel);
    if (right > x) return panel;
  }
  return PanelCount - 1;
}

TKProvider* TKMainStatusBar::Provider() const { return m_view != nullptr ? m_view->Provider() : nullptr; }

TKProvider* TKMainStatusBar::DocumentProvider() const {
  TKProvider* provider = Provider();
  // A closed document leaves its provider without text.
  return provider != nullptr && provider->Text() ? provider : nullptr;
}

QString TKMainStatusBar::HintAt(int x) const {
  const TKProvider* provider = DocumentProvider();
  // Without a JSON document no panel has a hint, the sync panel included.
  if (provider == nullptr || provider->Format() != kfJSON) return {};
  switch (PanelAt(x)) {
    case LengthPanel:
      return GetDocumentInfoText(provider);
    case SyncPanel:
      return QString::fromLatin1(SyncActive() ? SyncActiveHint : SyncNotActiveHint);
    default:
      return {};
  }
}

QString TKMainStatusBar::ViewOnLoadProgress(int64_t size, int64_t read) {
  // Read 0 is the first report, the only one that sets the format text.
  if (read == 0) {
    const TKProvider* provider = Provider();
    SetPanelText(FormatPanel, provider != nullptr ? QString::fromStdString(GetEnumText(provider->Format())) : QString());
  }
  // Also at the end: a file that shrank while it loaded ends at the bytes read.
  if (read == 0 || read == size) SetPanelText(LengthPanel, LengthText(size));
  QString progress;
  // A report with read equal to size ends the load: the panel empties and the returned text is
  // empty.
  if (read == size) {
    SetPanelText(ProgressPanel, QString());
  } else {
    // The size guard avoids a division by zero; 370 read of 1000 gives "37%" and the panel "Load:
    // 37%  ".
    progress = FormatPercent(size > 0 ? double(read) / double(size) : 0.0);
    SetPanelText(ProgressPanel, QStringLiteral("Load: %1  ").arg(progress));
  }
  return progress;
}

void TKMainStatusBar::ViewOnMoreInfo() {
  const auto* json = dynamic_cast<const TKJSONProvider*>(Provider());
  // Both the cast and the format must match before the count is shown.
  if (json == nullptr || json->Format() != kfJSON) return;
  SetPanelText(LengthPanel, QStringLiteral("%1    Count: %2")
                                .arg(LengthText(json->DataLength()), FormatGrouped(json->Statistics().Count)));
}

void TKMainStatusBar::ShowFindProgress(float progress) {
  // A progress that is not a number fails the comparison and empties the panel.
  if (progress < 1.0f)
    SetPanelText(ProgressPanel, QStringLiteral("Find: %1  ").arg(FormatPercent(progress)));
  else
    SetPanelText(ProgressPanel, QString());
}

void TKMainStatusBar::paintEvent(QPaintEvent* event) {
  QStatusBar::paintEvent(event);
  QPainter painter(this);
  const QColor separator = palette().color(QPalette::Mid);
  int left = 0;
  for (int panel = 0; panel < PanelCount; ++panel) {
    const bool last = panel == PanelCount - 1;
    // The last panel stretches to the bar's right edge but never below its own width.
    const int width = last ? std::max(PanelWidth(panel), this->width() - left) : PanelWidth(panel);
    const QRect rect(left, 0, width, height());
    if (panel == SyncPanel) {
      const QPixmap& icon = SyncIcon();
      // Dividing by the pixel ratio gives the logical size, so a 16-pixel icon in a 30-wide panel
      // at 96 dpi sits 7 from its left.
      const int iconWidth = int(icon.width() / icon.devicePixelRatio());
      const int iconHeight = int(icon.height() / icon.devicePixelRatio());
      painter.drawPixmap(rect.left() + (rect.width() - iconWidth) / 2, rect.top() + (rect.height() - iconHeight) / 2,
                         icon);
    } else {
      const Qt::Alignment align = panel == ProgressPanel ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter;
      painter.setPen(palette().color(QPalette::WindowText));
      // Trailing blanks are part of the text, so "Find: 37%  " keeps its distance from the edge.
      painter.drawText(rect.adjusted(3, 0, -1, 0), int(align) | Qt::TextDontClip,
                       fontMetrics().elidedText(m_texts[size_t(panel)], Qt::ElideRight, rect.width() - 4));
    }
    // Each panel but the last ends with a separator on its right pixel column.
    if (!last) {
      painter.setPen(separator);
      painter.drawLine(rect.right(), 3, rect.right(), height() - 4);
    }
    // The next panel starts where this one's width ends, as PanelAt assumes.
    left += width;
  }
}

void TKMainStatusBar::mouseMoveEvent(QMouseEvent* event) {
  QStatusBar::mouseMoveEvent(event);
  if (DocumentProvider() == nullptr) return;  // no document: the hint stays as it was
  const QString hint = HintAt(int(event->position().x()));
  setToolTip(hint);
  // The same hint with the tip still visible is left alone, so moving within one panel does not
  // hide and show it again.
  if (hint == m_shownHint && QToolTip::isVisible()) return;
  m_shownHint = hint;
  // An empty hint leaves the tip hidden.
  QToolTip::hideText();
  if (!hint.isEmpty()) QToolTip::showText(event->globalPosition().toPoint(), hint, this);
}

// ---- NodePath_sb ----

TKPathStatusBar::TKPathStatusBar(QWidget* parent) : QStatusBar(parent) {
  setObjectName(QStringLiteral("NodePath_sb"));
  setFixedHeight(int(24 * Scale(this)));
  setSizeGripEnabled(false);
  NodePath_pm = new QMenu(this);
  NodePath_pm->setObjectName(QStringLiteral("NodePath_pm"));
  // The only menu item copies the whole path.
  NodePathCopy_mi = NodePath_pm->addAction(QStringLiteral("Copy"), this, &TKPathStatusBar::NodePathCopy_miClick);
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { NodePath_pm->popup(mapToGlobal(pos)); });
}

void TKPathStatusBar::SetText(std::string text) {
  m_text = std::move(text);
  // The shown prefix is limited by CaptionDisplayLimit; a cut prefix is marked with
  // DisplayEllipsis.
  const std::string_view shown = CutOnCharBoundary(m_text, CaptionDisplayLimit);
  m_display = QString::fromUtf8(shown.data(), qsizetype(shown.size()));
  if (shown.size() < m_text.size()) m_display += QString::fromUtf8(DisplayEllipsis.data(), qsizetype(DisplayEllipsis.size()));
  update();
}

// Copies m_text and not the display, so a cut path is copied whole; a failed copy is ignored.
void TKPathStatusBar::NodePathCopy_miClick() { CopyTextToClipboard(m_text); }

void TKPathStatusBar::paintEvent(QPaintEvent* event) {
  QStatusBar::paintEvent(event);
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  const QRect rect = this->rect().adjusted(3, 0, -3, 0);
  // The display text is elided again to fit the bar's inner width.
  painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(m_display, Qt::ElideRight, rect.width()));
}

}  // namespace kv
