#pragma once
// What the main window's document tests share: the real JSON provider, tree control and finder
// behind a document view, a locale that groups with commas, a recording error box, and a
// desktop whose clipboard is Qt's and whose save dialog answers from a script.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "tests/app/app_test_support.h"
#include "viewer/json_finder.h"
#include "viewer/json_provider.h"
#include "viewer/provider.h"
#include "viewer/qt/desktop_services.h"
#include "viewer/qt/document_view.h"
#include "viewer/qt/json_viewer.h"

namespace kv::test {

class TRecordingErrorBox final : public TKErrorBox {
 public:
  void Show(QWidget*, const std::string& message) override { Messages.push_back(message); }
  std::vector<std::string> Messages;
};

// The save dialog's script: what it was offered and what the "user" chooses.
struct TSaveScript {
  std::vector<std::string> Proposed;  // the file names offered, in order
  std::vector<int> ProposedFilter;
  std::string ChosenPath;             // empty: cancel
  int ChosenFilter = 1;
};

class TScriptedSaveDialog final : public TKSaveDialog {
 public:
  explicit TScriptedSaveDialog(TSaveScript& script) : m_script(script) {}
  bool Execute() override {
    m_script.Proposed.push_back(FileName);
    m_script.ProposedFilter.push_back(FilterIndex);
    if (m_script.ChosenPath.empty()) return false;
    FileName = m_script.ChosenPath;
    FilterIndex = m_script.ChosenFilter;
    return true;
  }

 private:
  TSaveScript& m_script;
};

class TTestDesktop final : public TKDesktopServices {
 public:
  std::unique_ptr<TKClipboardText> BeginClipboardText() override { return m_qt.BeginClipboardText(); }
  std::unique_ptr<TKSaveDialog> CreateSaveDialog() override { return std::make_unique<TScriptedSaveDialog>(Script); }
  TSaveScript Script;

 private:
  TKQtDesktopServices m_qt;
};

// The clipboard's text/plain bytes.
inline std::string ClipboardBytes() {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  if (mime == nullptr) return {};
  const QByteArray bytes = mime->data(QStringLiteral("text/plain"));
  return bytes.toStdString();
}

inline void SetClipboardBytes(const std::string& text) {
  auto* mime = new QMimeData;
  mime->setData(QStringLiteral("text/plain"), QByteArray::fromStdString(text));
  QGuiApplication::clipboard()->setMimeData(mime);
}

class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    RegisterJSONProvider();
    RegisterJSONViewer();
    RegisterJSONFinder();
    SetDesktopServices(&desktop);
    ASSERT_TRUE(folder.isValid());
    parent = std::make_unique<QWidget>();
    parent->resize(600, 400);
    view = std::make_unique<TKView>(parent.get());
    errors = std::make_shared<TRecordingErrorBox>();
    view->SetErrorBox(errors);
    view->SetViewMode(kvmNameValue);
  }
  void TearDown() override {
    view.reset();
    parent.reset();
    SetDesktopServices(nullptr);
    UnregisterJSONFinder();
    UnregisterJSONViewer();
    UnregisterJSONProvider();
    QLocale::setDefault(QLocale::c());
  }

  std::string Write(const QString& name, const std::string& text) {
    const QString path = folder.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.data(), qint64(text.size()));
    return path.toStdString();
  }
  bool Load(const QString& name, const std::string& text) { return view->LoadFromFile(Write(name, text)); }
  // Runs the event loop until the search has ended.
  bool RunUntilFinished(int timeoutMs = 20000) {
    return WaitUntil([this] { return !view->Search().IsRunning(); }, timeoutMs);
  }
  TVNode* TopNode(uint32_t index) { return view->Viewer()->RootNode()->Child(index); }

  TTestDesktop desktop;
  QTemporaryDir folder;
  std::unique_ptr<QWidget> parent;
  std::unique_ptr<TKView> view;
  std::shared_ptr<TRecordingErrorBox> errors;
};

}  // namespace kv::test
