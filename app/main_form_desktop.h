#pragma once
// What the main window asks of the desktop: message boxes, the open dialog, the web browser and
// new processes of the program, the mail program and the application's end. The program uses the Qt one; tests put in a recording one.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>

class QWidget;

namespace kv {

enum TMessageIcon : uint8_t { micError = 0, micQuestion = 1, micInformation = 2, micWarning = 3 };
enum TMessageButtons : uint8_t { mbsOK = 0, mbsYesNo = 1 };
// mrsClosed: a box of one OK button closed without pressing it (its close button, Escape, or
// the program closing it).
enum TMessageResult : uint8_t { mrsOK = 0, mrsYes = 1, mrsNo = 2, mrsClosed = 3 };

// Main thread only.
class TMainFormDesktop {
 public:
  virtual ~TMainFormDesktop() = default;
  // A modal box of plain text (no markup is rendered); returns the button pressed. Closing a
  // Yes/No box counts as No, closing an OK box is mrsClosed.
  virtual TMessageResult MessageBox(QWidget* parent, const QString& caption, const QString& text,
                                    TMessageIcon icon, TMessageButtons buttons) = 0;
  // The modal open dialog over filter ("caption|pattern" pairs); the chosen file, or empty.
  virtual QString ExecuteOpenDialog(QWidget* parent, const QString& filter) = 0;
  // Opens a web page in the default browser.
  virtual void OpenURL(const QUrl& url) = 0;
  // Opens a "mailto:" link with the mail program.
  virtual void OpenMail(const QUrl& url) = 0;
  // Ends the program through the normal shut-down: open modal windows are closed first, then
  // the main loop ends. Returns at once; the end comes when the caller is back in the loop.
  virtual void Terminate() = 0;
  // Starts program with exactly these arguments (no shell), the environment of this process
  // and without waiting for it. False when it could not be started.
  virtual bool StartProcess(const QString& program, const QStringList& arguments) = 0;
};

// QMessageBox, QFileDialog (keeping its folder between shows), QDesktopServices and a detached
// QProcess.
class TQtMainFormDesktop final : public TMainFormDesktop {
 public:
  TMessageResult MessageBox(QWidget* parent, const QString& caption, const QString& text, TMessageIcon icon,
                            TMessageButtons buttons) override;
  QString ExecuteOpenDialog(QWidget* parent, const QString& filter) override;
  void OpenURL(const QUrl& url) override;
  void OpenMail(const QUrl& url) override;
  void Terminate() override;
  bool StartProcess(const QString& program, const QStringList& arguments) override;

 private:
  QString m_openFolder;
};

// Closes the open modal windows, innermost first; each one's loop ends when control is back in it.
void CloseModalWindows();

// "JSON|*.json" as a Qt name filter list ("JSON (*.json)").
QString QtFileFilter(const QString& filter);

}  // namespace kv
