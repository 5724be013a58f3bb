/*
 * Runs the update check. A worker calls the source and passes the record to the main thread
 * through the gate, where ShowUpdateResult compares its versions with UpdateNumber and picks one
 * of three outcomes. The flag set by CheckByUser decides whether the quiet outcomes show a box,
 * and it is cleared once such a box appears. The newer and out-of-date outcomes both save the
 * sealed cache, and the out-of-date one ends the program.
 */
#include "app/update_check.h"

#include <QString>
#include <QUrl>

#include <system_error>
#include <utility>

#include "app/configuration_folder.h"
#include "app/main_form_desktop.h"
#include "platform/user_protection.h"
#include "platform/worker_thread.h"
#include "sharing/sharing_settings.h"

namespace kv {

bool IsWebURL(const std::string& url) {
  // In strict mode, a relative or schemeless text has an empty scheme or host. So "ftp:" schemes
  // and "http:" without a host are both rejected.
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  const QString scheme = parsed.scheme();  // QUrl keeps schemes in lower case
  return parsed.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
         !parsed.host().isEmpty();
}

std::string GetCacheFileName() { return ConfigurationFolder() + ".cache"; }

TUpdateCheck::TUpdateCheck(TUpdateCheckHost host) : m_host(std::move(host)) {
  // An empty std::function means the default source is used.
  if (!m_host.Source) m_host.Source = TUpdateSource(&GetUpdateInformation);
}

void TUpdateCheck::Check() {
  const TUpdateSource source = m_host.Source;
  const TMainThreadGate gate = m_host.Gate;
  // The worker touches the check only inside runOnMain, which is cancelled once the window has gone.
  const auto check = [this, source, gate](TStopFlag& /*stop*/) {
    std::optional<TVLUpdateInformation> got = source();
    if (!got) return;
    // The record is heap-held so the main thread can take ownership of it. When runOnMain does not
    // run the call, the record is freed with the worker's lambda.
    auto information = std::make_unique<TVLUpdateInformation>(std::move(*got));
    (void)runOnMain(gate, [this, &information] { ShowUpdateResult(std::move(information)); });
  };
  try {
    TWorkerThread::Start(check);
  } catch (const std::system_error&) {
    // Without a thread there is no check this time; nothing depends on it.
  }
}

void TUpdateCheck::CheckByUser() {
  m_manualUpdateCheck = true;
  Check();
}

void TUpdateCheck::ShowUpdateResult(std::unique_ptr<TVLUpdateInformation> information) {
  if (!information) return;
  m_updateInformation = std::move(information);
  // With UpdateNumber 13: a CurrentVersion of 13 is the latest; 15 with a MinVersion of 12 offers
  // the update; 15 with a MinVersion of 14 is out of date.
  if (m_updateInformation->CurrentVersion <= UpdateNumber) {
    ShowLatestVersion();
  } else if (m_updateInformation->MinVersion <= UpdateNumber) {
    ShowNewVersionAvailable();
  } else {
    ShowVersionOutOfDate();
  }
}

void TUpdateCheck::ShowLatestVersion() {
  // An automatic check that finds the latest version shows nothing.
  if (!m_manualUpdateCheck) return;
  m_manualUpdateCheck = false;
  m_host.Desktop->MessageBox(m_host.Window, QLatin1String(LatestVersionCaption), QLatin1String(LatestVersionText),
                             micInformation, mbsOK);
}

void TUpdateCheck::ShowNewVersionAvailable() {
  // Automatic checks also save the cache and show the menu offer; only the box waits for a check
  // by the user.
  SaveUpdateCache();
  m_host.OfferUpdate();
  if (!m_manualUpdateCheck) return;
  m_manualUpdateCheck = false;
  const QString text = QLatin1String("Kestova Viewer ") + QString::fromStdString(m_updateInformation->VersionString) +
                       QLatin1String(" is now available. Would you like to get the update right now?");
  if (m_host.Desktop->MessageBox(m_host.Window, QLatin1String(NewVersionCaption), text, micInformation, mbsYesNo) ==
      mrsYes) {
    OpenUpdateURL();
  }
}

void TUpdateCheck::ShowVersionOutOfDate() {
  SaveUpdateCache();
  // Held here: another check's result may arrive while the box is shown and replace the record.
  const std::string url = m_updateInformation->URL;
  if (m_host.Desktop->MessageBox(m_host.Window, QLatin1String(OutOfDateCaption), QLatin1String(OutOfDateText),
                                 micWarning, mbsOK) == mrsOK &&
      IsWebURL(url)) {
    m_host.Desktop->OpenURL(QUrl(QString::fromStdString(url)));
  }
  // This runs whether or not the page was opened, always before Terminate.
  m_host.OnEnd();
  m_host.Desktop->Terminate();
}

void TUpdateCheck::OpenUpdateURL() {
  if (!m_updateInformation || !IsWebURL(m_updateInformation->URL)) return;
  m_host.Desktop->OpenURL(QUrl(QString::fromStdString(m_updateInformation->URL)));
}

void TUpdateCheck::SaveUpdateCache() {
  TVLCache cache;
  cache.UpdateInformation = *m_updateInformation;
  // The cache is sealed for the current user under the vendor and application names, together with
  // the login name.
  const TUserProtection protection = TUserProtection::ForCurrentUser(GetVendorName(), GetApplicationName());
  // Nothing reads the cache: a failed write changes nothing.
  (void)protection.ProtectToFile(GetCacheFileName(), cache.ToJSON(), CurrentLoginName());
}

}  // namespace kv
