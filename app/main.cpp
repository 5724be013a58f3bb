// Program entry of kestova-viewer: one instance per user; later starts hand over their
// command line and end without a window.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/configuration_folder.h"
#include "app/main_form.h"
#include "app/one_instance.h"
#include "app/quit_signals.h"
#include "app/theme.h"
#include "app/viewer_host.h"
#include "colors/named_colors.h"
#include "sharing/http_client.h"
#include "sharing/share_upload.h"
#include "sharing/sharing_settings.h"
#include "viewer/json_finder.h"
#include "viewer/json_provider.h"
#include "viewer/qt/desktop_services.h"
#include "viewer/qt/json_viewer.h"

namespace {

// The units' start and end, in this order, around everything else of the program.
struct TUnits {
  TUnits() {
    kv::StartColorLibrary();
    kv::RegisterJSONProvider();
    kv::RegisterJSONViewer();
    kv::RegisterJSONFinder();
    // Before any thread; never ended, as request workers are not waited for.
    kv::StartNetwork();
    kv::StartTheme();
  }
  ~TUnits() {
    kv::EndTheme();
    kv::UnregisterJSONFinder();
    kv::UnregisterJSONViewer();
    kv::UnregisterJSONProvider();
    kv::EndColorLibrary();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const TUnits units;
  QApplication app(argc, argv);

  kv::SetSharingEndpoints(kv::ViewerHostName);

  kv::TOneInstance oneInstance;
  oneInstance.Identifier = QLatin1String(kv::OneInstanceIdentifier);

  kv::NameApplication();

  kv::CreateConfigurationFolder();
  kv::UserConfigurationFolder = kv::ConfigurationFolder();

  const QStringList args = QCoreApplication::arguments();
  switch (oneInstance.Start()) {
    case kv::oisClient:
      return oneInstance.ClientPostParams(kv::ForwardedParams(args.mid(1))) ? 0 : 1;
    case kv::oisNotResponding:
      return 1;
    case kv::oisServer:
      break;
  }
  // From here on a signal to end closes the window as the user would, once the loop runs.
  (void)kv::CloseWindowsOnQuitSignals(&app);

  kv::InstallQtDesktopServices();
  // The theme's fonts, for the windows to come. Without them (a folder that cannot be written)
  // the texts fall back to the system's faces.
  try {
    (void)kv::Theme->LoadFonts();
  } catch (const std::exception&) {
  }

  kv::TMainFormSetup setup;
  setup.Params = args.mid(1);
  setup.OneInstance = &oneInstance;
  int result = 0;
  {
    const auto window = std::make_unique<kv::TMainForm>(std::move(setup));
    window->show();
    result = QApplication::exec();
  }
  // Uploads and sign-in workers are not waited for. While one still runs, the libraries'
  // clean-up at exit (OpenSSL's, and the globals its thread reads) must not pull the ground from
  // under it: end at once, with the window's files already written.
  if (kv::TVLShareRequest::RunningUploads() > 0 || kv::SignInWorkersRunning() > 0) {
    std::fflush(nullptr);
    std::quick_exit(result);
  }
  return result;
}
