#pragma once
// The about window: the product logo, the program's version, the maker's notice and two links,
// one that writes a mail to the support address and one that opens the maker's legal page.
// Made, shown modally and freed by the main window; links go through its desktop, which must
// outlive the window. Requires: the theme has started (the logo is one of its pictures).
// Main thread only.

#include <QDialog>
#include <QString>
#include <QUrl>

#include "platform/qt/qt_color.h"

class QLabel;

namespace kv {

class TMainFormDesktop;
class TVLImage;

inline constexpr char AboutLogoPicture[] = ":/pictures/KESTOVA_JSONVIEWER_LONG_29_2X";
inline constexpr TColor AboutTextColor = 6579300;  // a dark grey
inline constexpr char AboutNotice[] = "Copyright \u00a9 Kestova. All rights reserved.";

// "mailto:" and the support address.
QUrl SupportMailURL();
// The legal page on the maker's main web host.
QUrl LegalPageURL();

class TAboutForm final : public QDialog {
  Q_OBJECT

 public:
  // versionText: the program's version as the version label shows it (empty: none).
  TAboutForm(QWidget* parent, TMainFormDesktop& desktop, const QString& versionText);

  void ReportIssue_lblClick();
  void Acknowledgments_lblClick();
  // Both link labels: the hand cursor and an underline while the mouse is over them.
  void ReportIssue_lblMouseEnter(QLabel* label);
  void ReportIssue_lblMouseLeave(QLabel* label);

  TVLImage* Image1;
  QLabel* Version_lbl;
  QLabel* Label2;
  QLabel* ReportIssue_lbl;
  QLabel* Acknowledgments_lbl;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* MakeLabel(const char* name, const QString& text, int left, int top);

  TMainFormDesktop& m_desktop;
};

}  // namespace kv
