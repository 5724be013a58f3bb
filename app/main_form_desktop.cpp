#include "app/main_form_desktop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QWidget>

#include "app/window_placement.h"

namespace kv {

namespace {

// QMessageBox takes a lone OK button for its escape button: closing the box, or Escape, would
// read as OK. Here Escape closes the box as its close button does, and only a pressed button
// is an answer.
class TClosableMessageBox final : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::Cancel)) {
      close();
      return;
    }
    QMessageBox::keyPressEvent(event);
  }
};

}  // namespace

TMessageResult TQtMainFormDesktop::MessageBox(QWidget* parent, const QString& caption, const QString& text,
                                              TMessageIcon icon, TMessageButtons buttons) {
  const QMessageBox::Icon kinds[] = {QMessageBox::Critical, QMessageBox::Question, QMessageBox::Information,
                                     QMessageBox::Warning};
  TClosableMessageBox box(kinds[icon <= micWarning ? icon : micError], caption, text,
                          buttons == mbsYesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
  // Texts may come from the network: never rendered as markup.
  box.setTextFormat(Qt::PlainText);
  KeepFrameOnScreen(box);
  QAbstractButton* pressed = nullptr;
  QObject::connect(&box, &QMessageBox::buttonClicked, &box, [&pressed](QAbstractButton* button) { pressed = button; });
  box.exec();
  if (buttons == mbsYesNo) return pressed != nullptr && pressed == box.button(QMessageBox::Yes) ? mrsYes : mrsNo;
  return pressed != nullptr ? mrsOK : mrsClosed;
}

QString TQtMainFormDesktop::ExecuteOpenDialog(QWidget* parent, const QString& filter) {
  const QString fileName = QFileDialog::getOpenFileName(parent, QString(), m_openFolder, QtFileFilter(filter));
  if (!fileName.isEmpty()) m_openFolder = QFileInfo(fileName).absolutePath();
  return fileName;
}

void TQtMainFormDesktop::OpenURL(const QUrl& url) { QDesktopServices::openUrl(url); }

void TQtMainFormDesktop::OpenMail(const QUrl& url) { QDesktopServices::openUrl(url); }

void CloseModalWindows() {
  for (;;) {
    QPointer<QWidget> modal = QApplication::activeModalWidget();
    if (!modal) break;
    modal->close();
    if (modal && modal->isVisible()) modal->hide();
    if (modal && QApplication::activeModalWidget() == modal) break;
  }
}

void TQtMainFormDesktop::Terminate() {
  // Each modal window's own loop ends first, innermost first, so none is left running under a
  // window that is going.
  CloseModalWindows();
  QCoreApplication::quit();
}

bool TQtMainFormDesktop::StartProcess(const QString& program, const QStringList& arguments) {
  return QProcess::startDetached(program, arguments);
}

QString QtFileFilter(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    filters << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')));
  }
  return filters.join(QStringLiteral(";;"));
}

}  // namespace kv
