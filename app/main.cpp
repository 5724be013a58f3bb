// Program entry of kestova-viewer.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

#include "viewer/kestova_string.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kestova Viewer"));
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Kestova Viewer"));
  auto* label = new QLabel(&window);
  label->setAlignment(Qt::AlignCenter);
  window.setCentralWidget(label);
  window.resize(800, 600);
  const QStringList args = QApplication::arguments();
  if (args.size() > 1) {
    std::string error;
    const kv::TKTextRef text = kv::LoadStringFromFile(args[1].toStdString(), nullptr, &error);
    label->setText(text->Size() > 0 ? QStringLiteral("%1: %2 bytes").arg(args[1]).arg(text->Size())
                                    : QStringLiteral("%1: %2").arg(args[1], QString::fromStdString(error)));
  }
  window.show();
  return QApplication::exec();
}
