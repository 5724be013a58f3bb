// Reading and writing "Config.json"; the text itself is made and read in settings.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>

#include <cerrno>

#include "app/configuration_folder.h"
#include "app/settings.h"
#include "platform/files.h"

namespace kv {

namespace {

// Far above any real settings file; a larger file is not ours and is not read.
constexpr int64_t MaxSettingsFileSize = 16 * 1024 * 1024;

enum TSettingsFileRead : uint8_t { sfrRead, sfrMissing, sfrUnreadable };

TSettingsFileRead ReadSettingsFile(const std::string& fileName, std::string& out) {
  // A FIFO or device is refused without holding the start, and so is a file that shrinks.
  const TFileError error = ReadWholeFile(fileName, MaxSettingsFileSize, out);
  if (!error.Failed()) return sfrRead;
  return error.Step == fsOpen && error.Number == ENOENT ? sfrMissing : sfrUnreadable;
}

// Keeps the file at path as its backup, replacing an older one; the file itself stays until the
// new text replaces it. A failure is not reported: the write goes ahead all the same.
void KeepBackup(const std::string& path, const std::string& backup) {
  ::unlink(backup.c_str());
  if (::link(path.c_str(), backup.c_str()) == 0) return;
  if (errno != ENOENT) (void)::rename(path.c_str(), backup.c_str());  // a file system without links
}

}  // namespace

bool TKestovaViewerSettings::Load() {
  const std::string folder = ConfigurationFolder();
  m_fileName = folder + SettingsFileName;
  m_text.clear();
  m_keepBackup = false;
  std::string text;
  const TSettingsFileRead read = ReadSettingsFile(m_fileName, text);
  if (read != sfrRead || !ReadJSON(text)) {
    // Only a regular file holds settings worth keeping; a FIFO or device is simply replaced.
    struct stat status {};
    m_keepBackup = read != sfrMissing && ::stat(m_fileName.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    ResetSections();
    return false;
  }
  m_text = std::move(text);
  return true;
}

void TKestovaViewerSettings::Save() {
  if (m_fileName.empty()) return;
  std::string text = ToJSON();
  if (text == m_text) return;
  if (m_keepBackup) {
    m_keepBackup = false;
    const size_t slash = m_fileName.rfind('/');
    KeepBackup(m_fileName, m_fileName.substr(0, slash + 1) + SettingsBackupFileName);
  }
  if (SaveFileAtomically(m_fileName, text)) {
    m_text = std::move(text);
  }
}

}  // namespace kv
