#pragma once
// Recording fakes of the main window's desktop and document view, and a window made with them
// in temporary XDG folders.

#include <QFile>
#include <QFileInfo>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "app/program_start.h"
#include "tests/app/app_test_support.h"

namespace kv::test {

struct TRecordedBox {
  QString Caption;
  QString Text;
  TMessageIcon Icon;
  TMessageButtons Buttons;
};

class TRecordingDesktop final : public TMainFormDesktop {
 public:
  TMessageResult MessageBox(QWidget* /*parent*/, const QString& caption, const QString& text, TMessageIcon icon,
                            TMessageButtons buttons) override {
    Boxes.push_back({caption, text, icon, buttons});
    if (WhileBoxShown) WhileBoxShown();
    if (buttons == mbsOK) return mrsOK;
    if (Answers.empty()) return mrsYes;
    const TMessageResult answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  QString ExecuteOpenDialog(QWidget* /*parent*/, const QString& filter) override {
    DialogFilters << filter;
    return DialogAnswer;
  }
  void OpenURL(const QUrl& url) override { URLs.push_back(url); }
  void OpenMail(const QUrl& url) override { Mails.push_back(url); }
  void Terminate() override { ++Terminations; }
  bool StartProcess(const QString& program, const QStringList& arguments) override {
    Processes.push_back({program, arguments});
    return OnStartProcess ? OnStartProcess(arguments) : true;
  }

  std::vector<TRecordedBox> Boxes;
  std::deque<TMessageResult> Answers;  // Yes when empty
  std::function<void()> WhileBoxShown;
  QStringList DialogFilters;
  QString DialogAnswer;
  std::vector<QUrl> URLs;
  std::vector<QUrl> Mails;
  int Terminations = 0;
  std::vector<std::pair<QString, QStringList>> Processes;
  std::function<bool(const QStringList& arguments)> OnStartProcess;  // none: only recorded
};

// Takes a file whose first non-blank byte is '{' or '[' as a document; anything else is refused
// with the view's message.
class TFakeDocument final : public TMainFormDocument {
 public:
  explicit TFakeDocument(TMainFormDesktop& desktop) : m_desktop(desktop) {}

  bool LoadFromFile(const std::string& fileName) override {
    Loads.push_back(fileName);
    m_fileName = fileName;
    QFile file(QFile::decodeName(QByteArray::fromStdString(fileName)));
    const bool opened = file.open(QIODevice::ReadOnly);
    const QByteArray bytes = opened ? file.readAll() : QByteArray();
    if (OnLoadProgress) OnLoadProgress(bytes.size(), 0);
    if (WhileLoading) WhileLoading();
    if (OnLoadProgress) OnLoadProgress(bytes.size(), bytes.size());
    const QByteArray trimmed = bytes.trimmed();
    if (trimmed.isEmpty() || (trimmed[0] != '{' && trimmed[0] != '[')) {
      m_desktop.MessageBox(nullptr, QStringLiteral("Error"), QStringLiteral("File is not a valid JSON"), micError,
                           mbsOK);
      return false;
    }
    m_open = true;
    return true;
  }
  void Close() override {
    m_open = false;
    m_fileName.clear();
    ++Closes;
  }
  std::string FileName() const override { return m_fileName; }
  void FocusFirstNode() override { ++FirstNodeFocused; }
  void SetRowColors(TColor even, TColor odd) override {
    EvenColor = even;
    OddColor = odd;
  }
  void StartMoreInfo() override { ++MoreInfoStarts; }
  bool IsOpen() const { return m_open; }

  std::vector<std::string> Loads;
  std::function<void()> WhileLoading;
  int Closes = 0;
  int FirstNodeFocused = 0;
  int MoreInfoStarts = 0;
  TColor EvenColor = 0;
  TColor OddColor = 0;

 private:
  TMainFormDesktop& m_desktop;
  std::string m_fileName;
  bool m_open = false;
};

// A main window over the fakes. The XDG folders must outlive it. Its update checks get no
// record unless the test gives a source.
struct TFakeMainForm {
  explicit TFakeMainForm(QStringList params = {}, TUpdateSource updateSource = {},
                         TOneInstance* oneInstance = nullptr) {
    CreateConfigurationFolder();
    Desktop = std::make_shared<TRecordingDesktop>();
    TMainFormSetup setup;
    setup.Params = std::move(params);
    setup.OneInstance = oneInstance;
    setup.Desktop = Desktop;
    setup.UpdateSource = updateSource ? std::move(updateSource)
                                      : TUpdateSource([] { return std::optional<TVLUpdateInformation>(); });
    setup.DocumentFactory = [this](QWidget*, TMainFormDesktop& desktop) {
      auto document = std::make_unique<TFakeDocument>(desktop);
      Document = document.get();
      return document;
    };
    Form = std::make_unique<TMainForm>(std::move(setup));
  }

  std::shared_ptr<TRecordingDesktop> Desktop;
  TFakeDocument* Document = nullptr;
  std::unique_ptr<TMainForm> Form;
};

inline void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write the fixture");
  file.write(bytes);
}

inline QString ConfigFile() { return QString::fromStdString(ConfigurationFolder()) + QStringLiteral("Config.json"); }

}  // namespace kv::test
