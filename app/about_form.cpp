/*
 * Builds the fixed-size about dialog by hand: a white window holding the logo image, a version
 * label, the notice label and two link labels, each placed at a fixed pixel position. The dialog
 * filters the two link labels' events itself. Entering or leaving a link changes its cursor and
 * underline, and a left-button release opens either a support mail or the legal page through the
 * main window's desktop. The dialog centres itself on its parent each time it is shown.
 */
#include "app/about_form.h"

#include <QEvent>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QUrl>

#include "app/main_form_desktop.h"
#include "app/viewer_host.h"
#include "app/welcome_form.h"
#include "app/window_placement.h"
#include "sharing/sharing_settings.h"

namespace kv {

namespace {

// The font's whole style: underlined or none at all.
void SetLinkStyle(QLabel* label, bool underline) {
  // The label's own font is copied, so family and size are kept and only the style flags are
  // reset.
  QFont font = label->font();
  font.setBold(false);
  font.setItalic(false);
  font.setStrikeOut(false);
  font.setUnderline(underline);
  label->setFont(font);
}

}  // namespace

// The address goes in as the URL's path, which gives "mailto:" followed by the support address.
QUrl SupportMailURL() {
  QUrl url;
  url.setScheme(QStringLiteral("mailto"));
  url.setPath(QString::fromStdString(SupportEmail));
  return url;
}

QUrl LegalPageURL() { return QUrl(QStringLiteral("https://") + QString::fromStdString(MakerDomain) + "/legal.html"); }

TAboutForm::TAboutForm(QWidget* parent, TMainFormDesktop& desktop, const QString& versionText)
    : QDialog(parent), m_desktop(desktop) {
  setObjectName(QStringLiteral("AboutForm"));
  setWindowTitle(QStringLiteral("About"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // The size is fixed because every child below is placed at an absolute position, with no layout
  // to follow a resize.
  setFixedSize(512, 278);
  KeepFrameOnScreen(*this);
  // Without auto-fill the white Window colour set below would not be painted behind the children.
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);

  Image1 = new TVLImage(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  // The same resource path is both the file Qt loads and the name handed to SetPicture.
  const QImage logo{QString::fromLatin1(AboutLogoPicture)};
  Image1->SetPicture(logo, QLatin1String(AboutLogoPicture));
  Image1->setGeometry(33, 3, 166, 44);

  Version_lbl = MakeLabel("Version_lbl", versionText, 33, 53);
  ReportIssue_lbl = MakeLabel("ReportIssue_lbl", QStringLiteral("Report issue"), 272, 162);
  Acknowledgments_lbl = MakeLabel("Acknowledgments_lbl", QStringLiteral("Acknowledgments"), 272, 187);
  Label2 = MakeLabel("Label2", QString::fromUtf8(AboutNotice), 272, 212);
  Label2->setWordWrap(true);
  // A fixed box for the wrapped notice, so its text wraps inside 208 pixels instead of widening
  // the label.
  Label2->setFixedSize(208, 34);
  Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  // Laid out underlined; the hover rule takes over from the first time the mouse leaves.
  for (QLabel* link : {ReportIssue_lbl, Acknowledgments_lbl}) {
    SetLinkStyle(link, true);
    link->installEventFilter(this);
  }
}

// Labels are forced to plain text, so a version string is never read as markup; adjustSize then
// sizes each label to its text at the given position.
QLabel* TAboutForm::MakeLabel(const char* name, const QString& text, int left, int top) {
  auto* label = new QLabel(text, this);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, ToQColor(AboutTextColor));
  label->setPalette(palette);
  label->move(left, top);
  label->adjustSize();
  return label;
}

void TAboutForm::showEvent(QShowEvent* event) {
  // Centred on the main window.
  if (QWidget* owner = parentWidget()) {
    // The frame geometry includes the title bar, so the whole window, not just its client area, is
    // centred on the owner's frame.
    QRect frame = frameGeometry();
    frame.moveCenter(owner->frameGeometry().center());
    move(frame.topLeft());
  }
  QDialog::showEvent(event);
}

void TAboutForm::ReportIssue_lblClick() { m_desktop.OpenMail(SupportMailURL()); }

void TAboutForm::Acknowledgments_lblClick() { m_desktop.OpenURL(LegalPageURL()); }

// Serves both link labels, despite its name; the label under the mouse is passed in.
void TAboutForm::ReportIssue_lblMouseEnter(QLabel* label) {
  label->setCursor(Qt::PointingHandCursor);
  SetLinkStyle(label, true);
}

void TAboutForm::ReportIssue_lblMouseLeave(QLabel* label) {
  label->unsetCursor();
  SetLinkStyle(label, false);
}

// Only the two link labels are handled here; every other object falls through to QDialog's filter.
bool TAboutForm::eventFilter(QObject* watched, QEvent* event) {
  auto* label = qobject_cast<QLabel*>(watched);
  if (label != ReportIssue_lbl && label != Acknowledgments_lbl) return QDialog::eventFilter(watched, event);
  switch (event->type()) {
    // Enter and Leave are not consumed, so the labels still receive them after the style change.
    case QEvent::Enter:
      ReportIssue_lblMouseEnter(label);
      break;
    case QEvent::Leave:
      ReportIssue_lblMouseLeave(label);
      break;
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (label == ReportIssue_lbl) {
          ReportIssue_lblClick();
        } else {
          Acknowledgments_lblClick();
        }
        // A left release is consumed once the link has opened; other buttons fall through to the
        // base filter.
        return true;
      }
      break;
    default:
      break;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace kv
