/*
 * Implements the Qt side of copy and export. Clipboard text is gathered by a TQtClipboardText
 * writer and reaches the system clipboard as text/plain only at Commit. The save dialog wraps a
 * QFileDialog made on its first Execute and reused after that; it turns the pipe-separated Filter
 * string into Qt name filters and maps the 1-based FilterIndex in both directions.
 * InstallQtDesktopServices registers one file-static instance through SetDesktopServices.
 */
#include "viewer/qt/desktop_services.h"

#include <QByteArray>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>

namespace kv {

namespace {

// "JSON|*.json|XML|*.xml" as Qt's name filters "JSON (*.json)", "XML (*.xml)".
QStringList NameFilters(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  QStringList filters;
  // Entries are read two at a time, and a trailing description without a pattern is dropped.
  // Semicolons between patterns become spaces, so "Text|*.txt;*.log" gives "Text (*.txt *.log)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
    filters << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                   QStringLiteral(")");
  return filters;
}

class TQtClipboardText final : public TKClipboardText {
 public:
  void Write(const char* data, size_t size) override { m_bytes.append(data, static_cast<qsizetype>(size)); }
  void Commit() override {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) throw TKException("no clipboard");
    auto* mime = new QMimeData;  // the clipboard takes it
    mime->setData(QStringLiteral("text/plain"), m_bytes);
    clipboard->setMimeData(mime);
  }

 private:
  QByteArray m_bytes;
};

TKQtDesktopServices DesktopInstance;

}  // namespace

TKQtSaveDialog::TKQtSaveDialog() = default;
TKQtSaveDialog::~TKQtSaveDialog() = default;

bool TKQtSaveDialog::Execute() {
  if (!m_dialog) {
    m_dialog = std::make_unique<QFileDialog>();
    m_dialog->setAcceptMode(QFileDialog::AcceptSave);
    m_dialog->setFileMode(QFileDialog::AnyFile);
  }
  const QStringList filters = NameFilters(Filter);
  m_dialog->setNameFilters(filters);
  // FilterIndex is 1-based; 0 or an out-of-range value leaves Qt's default filter selected.
  if (FilterIndex >= 1 && FilterIndex <= filters.size()) m_dialog->selectNameFilter(filters[FilterIndex - 1]);
  // With AskOverwrite false, DontConfirmOverwrite is set and Qt skips its overwrite question.
  m_dialog->setOption(QFileDialog::DontConfirmOverwrite, !AskOverwrite);
  m_dialog->selectFile(QString::fromStdString(FileName));
  if (m_dialog->exec() != QDialog::Accepted) return false;
  const QStringList files = m_dialog->selectedFiles();
  if (files.isEmpty()) return false;
  FileName = files.first().toStdString();
  // indexOf gives -1 when the chosen filter is not in the list, so FilterIndex becomes 0 then;
  // otherwise it is the 1-based position.
  FilterIndex = static_cast<int>(filters.indexOf(m_dialog->selectedNameFilter())) + 1;
  return true;
}

std::unique_ptr<TKClipboardText> TKQtDesktopServices::BeginClipboardText() {
  return std::make_unique<TQtClipboardText>();
}

std::unique_ptr<TKSaveDialog> TKQtDesktopServices::CreateSaveDialog() { return std::make_unique<TKQtSaveDialog>(); }

void InstallQtDesktopServices() { SetDesktopServices(&DesktopInstance); }

}  // namespace kv
