#pragma once
// Recording fakes of the main window's desktop and document view, and a window made with them
// in temporary XDG folders.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/configuration_folder.h"
#include "app/main_form.h"
#include "sharing/result_codes.h"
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
    if (buttons == mbsOK) {
      if (OKAnswers.empty()) return mrsOK;
      const TMessageResult answer = OKAnswers.front();
      OKAnswers.pop_front();
      return answer;
    }
    if (Answers.empty()) return mrsYes;
    const TMessageResult answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  QString ExecuteOpenDialog(QWidget* /*parent*/, const QString& filter) override {
    DialogFilters << filter;
    return DialogAnswer;
  }
  void OpenURL(const QUrl& url) override {
    URLs.push_back(url);
    URLThreads.push_back(std::this_thread::get_id());
  }
  void OpenMail(const QUrl& url) override { Mails.push_back(url); }
  void Terminate() override {
    ++Terminations;
    if (OnTerminate) OnTerminate();
  }
  bool StartProcess(const QString& program, const QStringList& arguments) override {
    Processes.push_back({program, arguments});
    return OnStartProcess ? OnStartProcess(arguments) : true;
  }

  std::vector<TRecordedBox> Boxes;
  std::deque<TMessageResult> Answers;    // of Yes/No boxes; Yes when empty
  std::deque<TMessageResult> OKAnswers;  // of OK boxes (OK or closed); OK when empty
  std::function<void()> WhileBoxShown;
  QStringList DialogFilters;
  QString DialogAnswer;
  std::vector<QUrl> URLs;
  std::vector<std::thread::id> URLThreads;  // of each URL
  std::vector<QUrl> Mails;
  int Terminations = 0;
  std::function<void()> OnTerminate;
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

// A sharing manager that replays a script. Each Prepare gives the next result of the script
// (the last one again once it is used up); a vekNeedAuthentication result first hands out a
// sign-in request. Authenticate gives AuthResult and, on success, makes the account valid.
// Prepare and Authenticate may run on a worker; everything they share is locked or atomic.
class TScriptedManager final : public TAccountManager {
 public:
  static constexpr char RequestURL[] = "https://authenticator.example/auth?authRequest=request.token";

  explicit TScriptedManager(std::vector<int32_t> prepareResults = {vekNone}, bool storageValid = false)
      : StorageValid(storageValid), m_prepareResults(std::move(prepareResults)) {}

  int32_t Prepare() override {
    // Busy from the start to the end, as the manager is.
    struct TBusy {
      explicit TBusy(std::atomic<int>& count) : Count(count) { ++Count; }
      ~TBusy() { --Count; }
      TBusy(const TBusy&) = delete;
      TBusy& operator=(const TBusy&) = delete;
      std::atomic<int>& Count;
    } busy(m_busy);
    int32_t result = vekNone;
    {
      const std::lock_guard lock(m_mutex);
      const size_t at = std::min(m_prepares, m_prepareResults.size() - 1);
      result = m_prepareResults[at];
      ++m_prepares;
      m_prepareThreads.push_back(std::this_thread::get_id());
    }
    while (HoldPrepare && std::this_thread::get_id() != m_mainThread) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (result == vekNeedAuthentication) {
      SignInPending = true;
      SignInRequest(RequestURL);
    }
    return result;
  }
  // Refused, as the manager's, while another Prepare runs.
  bool TryPrepare(int32_t& result) override {
    if (m_busy.load() > 0) {
      ++RefusedPrepares;
      return false;
    }
    result = Prepare();
    return true;
  }
  int32_t Authenticate(std::string_view response) override {
    {
      const std::lock_guard lock(m_mutex);
      m_responses.emplace_back(response);
    }
    while (HoldAuthenticate) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (ThrowOnAuthenticate) throw std::runtime_error("a corrupt answer");
    const int32_t result = AuthResult;
    if (result == vekNone) {
      StorageValid = true;
      SignInPending = false;
    }
    ++Authentications;
    return result;
  }
  bool IsStorageValid() const override { return StorageValid; }
  bool IsSignInPending() const override { return SignInPending; }
  bool SignOut() override {
    ++SignOuts;
    return StorageValid.exchange(false);
  }
  // Main thread.
  int32_t Share(const std::string& fileName) override {
    Shares.push_back(fileName);
    return Ready ? 0 : -1;
  }
  void SetMainThreadCall(TMainThreadCall call) override { MainThreadCall = std::move(call); }

  size_t Prepares() const {
    const std::lock_guard lock(m_mutex);
    return m_prepares;
  }
  // The thread of each Prepare, in order.
  std::vector<std::thread::id> PrepareThreads() const {
    const std::lock_guard lock(m_mutex);
    return m_prepareThreads;
  }
  std::vector<std::string> Responses() const {
    const std::lock_guard lock(m_mutex);
    return m_responses;
  }
  // Replaces the script and counts from its start.
  void Script(std::vector<int32_t> prepareResults) {
    const std::lock_guard lock(m_mutex);
    m_prepareResults = std::move(prepareResults);
    m_prepares = 0;
  }

  std::atomic<bool> StorageValid;
  std::atomic<bool> SignInPending{false};
  std::atomic<int32_t> AuthResult{vekNone};
  std::atomic<bool> HoldPrepare{false};       // Prepare on a worker waits while set, once counted
  std::atomic<bool> HoldAuthenticate{false};  // Authenticate waits while set
  std::atomic<bool> ThrowOnAuthenticate{false};
  std::atomic<int> Authentications{0};  // those that returned
  std::atomic<int> SignOuts{0};
  std::atomic<int> RefusedPrepares{0};  // TryPrepare calls that found another Prepare running
  bool Ready = false;  // whether Share accepts
  std::vector<std::string> Shares;  // main thread
  TMainThreadCall MainThreadCall;

 private:
  const std::thread::id m_mainThread = std::this_thread::get_id();
  std::atomic<int> m_busy{0};  // Prepare calls running
  mutable std::mutex m_mutex;
  std::vector<int32_t> m_prepareResults;  // guarded by m_mutex
  size_t m_prepares = 0;                  // guarded by m_mutex
  std::vector<std::thread::id> m_prepareThreads;  // guarded by m_mutex
  std::vector<std::string> m_responses;   // guarded by m_mutex
};

// A main window over the fakes. The XDG folders must outlive it. Its update checks get no
// record unless the test gives a source.
struct TFakeMainForm {
  explicit TFakeMainForm(QStringList params = {}, TUpdateSource updateSource = {},
                         TOneInstance* oneInstance = nullptr, std::shared_ptr<TAccountManager> manager = {}) {
    CreateConfigurationFolder();
    Desktop = std::make_shared<TRecordingDesktop>();
    TMainFormSetup setup;
    setup.Params = std::move(params);
    setup.OneInstance = oneInstance;
    setup.Desktop = Desktop;
    setup.UpdateSource = updateSource ? std::move(updateSource)
                                      : TUpdateSource([] { return std::optional<TVLUpdateInformation>(); });
    // A scripted manager without an account unless the test gives one; the real one only where
    // a test asks for it.
    Manager = manager ? std::move(manager) : std::make_shared<TScriptedManager>();
    setup.ManagerFactory = [this] { return Manager; };
    setup.DocumentFactory = [this](QWidget*, TMainFormDesktop& desktop) {
      auto document = std::make_unique<TFakeDocument>(desktop);
      Document = document.get();
      return document;
    };
    Form = std::make_unique<TMainForm>(std::move(setup));
  }

  std::shared_ptr<TRecordingDesktop> Desktop;
  std::shared_ptr<TAccountManager> Manager;
  TFakeDocument* Document = nullptr;
  std::unique_ptr<TMainForm> Form;
};

inline void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write the fixture");
  file.write(bytes);
}

inline QString ConfigFile() { return QString::fromStdString(ConfigurationFolder()) + QStringLiteral("Config.json"); }

// Another program's folder, which a link in the place of a private folder of ours leads to: it
// keeps its mode and its files, and nothing of ours appears in it.
class TElsewhere {
 public:
  explicit TElsewhere(const QString& path) : Path(path) {
    EXPECT_TRUE(QDir().mkpath(path));
    EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    for (const char* name : Files) WriteBytes(path + "/" + name, name);
  }
  void ExpectUntouched() const {
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(Path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    QStringList expected;
    for (const char* name : Files) {
      expected.append(name);
      EXPECT_EQ(ReadFileBytes(Path + "/" + name).toStdString(), name);
    }
    const QStringList entries =
        QDir(Path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(entries.join(' ').toStdString(), expected.join(' ').toStdString());
  }
  const QString Path;

 private:
  static constexpr const char* Files[] = {"kept", "share-kept"};
};

}  // namespace kv::test
