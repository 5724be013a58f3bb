// Program entry of kestova-viewer: one instance per user; later starts hand over their
// command line and end without a window.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include <memory>

#include "app/one_instance.h"
#include "app/program_start.h"
#include "app/url_protocol.h"
#include "sharing/vl_settings.h"
#include "viewer/kestova_string.h"

namespace {

// Stands in for the main window until it exists: shows what loading the named file gave.
std::unique_ptr<QMainWindow> CreateMainWindow(const QStringList& args) {
  auto window = std::make_unique<QMainWindow>();
  window->setWindowTitle(QStringLiteral("Kestova Viewer"));
  auto* label = new QLabel(window.get());
  label->setAlignment(Qt::AlignCenter);
  window->setCentralWidget(label);
  window->resize(600, 800);
  if (args.size() > 1) {
    std::string error;
    const kv::TKTextRef text = kv::LoadStringFromFile(args[1].toStdString(), nullptr, &error);
    label->setText(text->Size() > 0 ? QStringLiteral("%1: %2 bytes").arg(args[1]).arg(text->Size())
                                    : QStringLiteral("%1: %2").arg(args[1], QString::fromStdString(error)));
  }
  (void)kv::RegisterURLProtocol();  // a failure only means sign-in answers cannot come back
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);

  kv::SetSharingEndpoints(kv::ViewerHostName);

  kv::TOneInstance oneInstance;
  oneInstance.Identifier = QLatin1String(kv::OneInstanceIdentifier);

  QCoreApplication::setOrganizationName(QString::fromStdString(kv::GetVendorName()));
  QCoreApplication::setApplicationName(QString::fromStdString(kv::GetApplicationName()));

  kv::CreateConfigurationFolder();

  QGuiApplication::setApplicationDisplayName(QStringLiteral("Kestova Viewer"));

  const QStringList args = QCoreApplication::arguments();
  switch (oneInstance.Start()) {
    case kv::oisClient:
      return oneInstance.ClientPostParams(args.mid(1)) ? 0 : 1;
    case kv::oisNotResponding:
      return 1;
    case kv::oisServer:
      break;
  }

  const std::unique_ptr<QMainWindow> window = CreateMainWindow(args);
  window->show();
  const int result = QApplication::exec();
  return result;
}
