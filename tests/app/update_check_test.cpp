// The update check, driven through the main window over a recording desktop: what each record
// shows, offers and opens, the cache, a worker outliving the window, and one real check against
// the loopback host.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "app/main_form.h"
#include "app/update_check.h"
#include "platform/user_protection.h"
#include "sharing/http_client.h"
#include "sharing/sharing_settings.h"
#include "sharing/update_information.h"
#include "tests/app/main_form_test_support.h"
#include "tests/sharing/standin.h"

namespace kv {
namespace {

using test::TFakeMainForm;
using test::TTempXDG;
using test::WaitUntil;

using TAnswer = std::optional<TVLUpdateInformation>;

// The version string carries markup on purpose: the table's expected box text keeps "<b>beta</b>"
// as written, and every record points at the same download URL unless a test passes another.
TVLUpdateInformation Record(int32_t current, int32_t minimum, std::string url = "https://www.kestova.example/get") {
  TVLUpdateInformation record;
  record.CurrentVersion = current;
  record.MinVersion = minimum;
  record.VersionString = "2.0 <b>beta</b>";
  record.URL = std::move(url);
  return record;
}

// Hands out its answers in order, one per check, from the check's worker; none once used up.
class TScriptedSource {
 public:
  // Answers are taken front to back, one per call; e.g. {nullopt, Record(14, 13)} gives the
  // automatic check at window creation nothing and the first manual check the record.
  explicit TScriptedSource(std::deque<TAnswer> answers) : m_answers(std::move(answers)) {}
  // The returned callable captures this, so the source must outlive every check worker that may
  // still call it; the lock is needed because workers call it off the main thread while the test
  // reads Calls().
  TUpdateSource Source() {
    return [this] {
      const std::lock_guard lock(m_mutex);
      ++m_calls;
      if (m_answers.empty()) return TAnswer();
      TAnswer answer = std::move(m_answers.front());
      m_answers.pop_front();
      return answer;
    };
  }
  // Counts every call, including those after the answers ran out, so a test can wait until a
  // particular check has asked before acting.
  int Calls() {
    const std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  std::mutex m_mutex;
  std::deque<TAnswer> m_answers;
  int m_calls = 0;
};

class UpdateCheckTest : public ::testing::Test {
 protected:
  TTempXDG m_xdg;
};

TEST_F(UpdateCheckTest, ShowUpdateResultTable) {
  const QString newText =
      QStringLiteral("Kestova Viewer 2.0 <b>beta</b> is now available. Would you like to get the update right now?");
  // Each row is one record and one kind of check, with what must follow; e.g. "out of date
  // automatic" (current 14, minimum 14, answered OK) shows the warning, opens the URL and ends the
  // program, while "box closed" ends it without opening anything.
  const struct {
    const char* name;
    int32_t current;
    int32_t minimum;
    bool manual;
    TMessageResult answer;
    const char* caption;  // the one box shown, or none
    TMessageIcon icon;
    TMessageButtons buttons;
    QString text;
    bool opened;      // the record's URL was opened
    bool offered;     // "Update Available" is shown
    bool terminated;  // the program was told to end
  } cases[] = {
      {"equal automatic", 13, 0, false, mrsOK, nullptr, micInformation, mbsOK, {}, false, false, false},
      {"equal manual", 13, 0, true, mrsOK, LatestVersionCaption, micInformation, mbsOK,
       QLatin1String(LatestVersionText), false, false, false},
      {"older manual", 12, 12, true, mrsOK, LatestVersionCaption, micInformation, mbsOK,
       QLatin1String(LatestVersionText), false, false, false},
      {"negative current", -14, 20, true, mrsOK, LatestVersionCaption, micInformation, mbsOK,
       QLatin1String(LatestVersionText), false, false, false},
      {"newer automatic", 14, 13, false, mrsOK, nullptr, micInformation, mbsOK, {}, false, true, false},
      {"newer manual, yes", 14, 13, true, mrsYes, NewVersionCaption, micInformation, mbsYesNo, newText, true, true,
       false},
      {"newer manual, no", 14, 13, true, mrsNo, NewVersionCaption, micInformation, mbsYesNo, newText, false, true,
       false},
      {"negative minimum", 14, -20, false, mrsOK, nullptr, micInformation, mbsOK, {}, false, true, false},
      {"out of date automatic", 14, 14, false, mrsOK, OutOfDateCaption, micWarning, mbsOK,
       QLatin1String(OutOfDateText), true, false, true},
      {"out of date manual", 200, 100, true, mrsOK, OutOfDateCaption, micWarning, mbsOK,
       QLatin1String(OutOfDateText), true, false, true},
      // Closed without OK: the program ends all the same, without the download page.
      {"out of date, box closed", 14, 14, false, mrsClosed, OutOfDateCaption, micWarning, mbsOK,
       QLatin1String(OutOfDateText), false, false, true},
      {"out of date manual, box closed", 200, 100, true, mrsClosed, OutOfDateCaption, micWarning, mbsOK,
       QLatin1String(OutOfDateText), false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A manual check's record comes second: the automatic one at creation gets none.
    TScriptedSource source(c.manual ? std::deque<TAnswer>{std::nullopt, Record(c.current, c.minimum)}
                                    : std::deque<TAnswer>{Record(c.current, c.minimum)});
    // Building the window starts the automatic check at once, which is why manual rows put nullopt
    // first in the source.
    TFakeMainForm main({}, source.Source());
    TMainForm& form = *main.Form;
    EXPECT_FALSE(form.UpdateAvailable_mi->isVisible());
    // Boxes show only from the event loop, so the answer is in place before the first.
    (c.buttons == mbsOK ? main.Desktop->OKAnswers : main.Desktop->Answers).push_back(c.answer);
    if (c.manual) {
      // Waiting for the first call makes sure the automatic check has already taken its empty
      // answer, so the record goes to the triggered manual check.
      ASSERT_TRUE(WaitUntil([&] { return source.Calls() == 1; }));
      form.CheckForUpdate_mi->trigger();
    }
    // The report reaches the window only through the event loop, so the box, URL and menu checks
    // below are meaningful only once a record is stored.
    ASSERT_TRUE(WaitUntil([&] { return form.UpdateCheck().UpdateInformation() != nullptr; }));
    EXPECT_EQ(form.UpdateCheck().UpdateInformation()->CurrentVersion, c.current);
    if (c.caption == nullptr) {
      EXPECT_TRUE(main.Desktop->Boxes.empty());
    } else {
      ASSERT_EQ(main.Desktop->Boxes.size(), 1U);
      const test::TRecordedBox& box = main.Desktop->Boxes[0];
      EXPECT_EQ(box.Caption, QLatin1String(c.caption));
      EXPECT_EQ(box.Text, c.text);
      EXPECT_EQ(box.Icon, c.icon);
      EXPECT_EQ(box.Buttons, c.buttons);
    }
    EXPECT_EQ(main.Desktop->URLs.size(), c.opened ? 1U : 0U);
    if (c.opened) {
      EXPECT_EQ(main.Desktop->URLs[0], QUrl(QStringLiteral("https://www.kestova.example/get")));
    }
    EXPECT_EQ(form.UpdateAvailable_mi->isVisible(), c.offered);
    EXPECT_EQ(main.Desktop->Terminations, c.terminated ? 1 : 0);
    // Only the latest-version and new-version results use the manual flag.
    EXPECT_EQ(form.UpdateCheck().ManualUpdateCheck(), c.manual && c.terminated);
    // For offered rows the menu item must open the record's URL on its own, apart from any box.
    if (c.offered) {
      main.Desktop->URLs.clear();
      form.UpdateAvailable_mi->trigger();
      ASSERT_EQ(main.Desktop->URLs.size(), 1U);
      EXPECT_EQ(main.Desktop->URLs[0], QUrl(QStringLiteral("https://www.kestova.example/get")));
    }
  }
}

TEST_F(UpdateCheckTest, ManualCheckWithoutRecordWaitsForTheNextResult) {
  // The first nullopt feeds the automatic check, the second the manual one, and Record(13, 0) the
  // later check.
  TScriptedSource source({std::nullopt, std::nullopt, Record(13, 0)});
  TFakeMainForm main({}, source.Source());
  ASSERT_TRUE(WaitUntil([&] { return source.Calls() == 1; }));
  main.Form->CheckForUpdate_mi->trigger();
  // The second call is the manual check's, which got no record and so leaves the manual flag set.
  ASSERT_TRUE(WaitUntil([&] { return source.Calls() == 2; }));
  // The worker ends without a report: nothing to wait for but the event loop.
  QCoreApplication::processEvents();
  EXPECT_TRUE(main.Desktop->Boxes.empty());
  EXPECT_EQ(main.Form->UpdateCheck().UpdateInformation(), nullptr);
  EXPECT_TRUE(main.Form->UpdateCheck().ManualUpdateCheck());
  // A later check, even an automatic one, shows the answer the user asked for.
  main.Form->UpdateCheck().Check();
  ASSERT_TRUE(WaitUntil([&] { return !main.Desktop->Boxes.empty(); }));
  EXPECT_EQ(main.Desktop->Boxes[0].Text, QLatin1String(LatestVersionText));
  EXPECT_FALSE(main.Form->UpdateCheck().ManualUpdateCheck());
}

// An answer's 8 MiB version text, read as the host's answer is: the box gets the cut one.
TEST_F(UpdateCheckTest, AHugeVersionTextReachesTheBoxCut) {
  // 8 << 20 gives 8 MiB of 'v' inside an otherwise valid record.
  const std::string body = R"({"CurrentVersion":14,"MinVersion":13,"VersionString":")" + std::string(8 << 20, 'v') +
                           R"(","URL":"https://www.kestova.example/get"})";
  std::atomic<int> calls{0};
  // The first call, from the automatic check, gets nothing; the second parses the body the same
  // way the host's answer is read.
  TFakeMainForm main({}, [&] { return ++calls == 1 ? TAnswer() : ReadUpdateInformation(body); });
  ASSERT_TRUE(WaitUntil([&] { return calls == 1; }));
  // Answering No keeps the new-version box from opening the URL.
  main.Desktop->Answers.push_back(mrsNo);
  main.Form->CheckForUpdate_mi->trigger();
  ASSERT_TRUE(WaitUntil([&] { return !main.Desktop->Boxes.empty(); }));
  EXPECT_EQ(main.Desktop->Boxes[0].Caption, QLatin1String(NewVersionCaption));
  EXPECT_EQ(main.Desktop->Boxes[0].Text,
            QStringLiteral("Kestova Viewer ") + QString(qsizetype(MaxVersionStringSize), QLatin1Char('v')) +
                QStringLiteral(" is now available. Would you like to get the update right now?"));
}

TEST_F(UpdateCheckTest, OnlyWebURLsOfTheRecordAreOpened) {
  const struct {
    const char* url;
    bool web;
  } cases[] = {
      {"https://www.kestova.example/get", true},
      {"HTTP://www.kestova.example/get?a=1", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"https:///no-host", false},
      {"mailto:a@b.example", false},
      {"", false},
      {"/relative/page", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(IsWebURL(c.url), c.web);
    // Web URLs are checked only through IsWebURL; each refused one also runs a whole window.
    if (c.web) continue;
    // Out of date with a refused URL: nothing opened, and the program still ends.
    TScriptedSource source({Record(20, 20, c.url)});
    TFakeMainForm main({}, source.Source());
    ASSERT_TRUE(WaitUntil([&] { return main.Desktop->Terminations == 1; }));
    EXPECT_TRUE(main.Desktop->URLs.empty());
    // Nor from the menu item or the new-version box.
    main.Form->UpdateCheck().ShowUpdateResult(std::make_unique<TVLUpdateInformation>(Record(14, 13, c.url)));
    main.Form->UpdateAvailable_mi->trigger();
    EXPECT_TRUE(main.Desktop->URLs.empty());
  }
}

TEST_F(UpdateCheckTest, CacheIsWrittenThroughTheUserProtection) {
  TScriptedSource source({Record(13, 0)});
  TFakeMainForm main({}, source.Source());
  ASSERT_TRUE(WaitUntil([&] { return main.Form->UpdateCheck().UpdateInformation() != nullptr; }));
  const std::string cacheFile = GetCacheFileName();
  EXPECT_EQ(cacheFile, ConfigurationFolder() + ".cache");
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(cacheFile)));  // the latest version keeps nothing

  TVLUpdateInformation newer = Record(14, 13);
  // The quotes and the word "notes" must come back intact on unsealing and must not appear in the
  // sealed bytes.
  newer.Message = "secret \"notes\"";
  main.Form->UpdateCheck().ShowUpdateResult(std::make_unique<TVLUpdateInformation>(newer));
  QFile file(QString::fromStdString(cacheFile));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray sealed = file.readAll();
  EXPECT_FALSE(sealed.contains("CurrentVersion"));
  EXPECT_FALSE(sealed.contains("notes"));

  const TUserProtection protection = TUserProtection::ForCurrentUser(GetVendorName(), GetApplicationName());
  std::string plain;
  // Unsealing with the current login name must give back exactly the JSON of a cache holding the
  // newer record.
  ASSERT_TRUE(protection.UnprotectFile(cacheFile, CurrentLoginName(), plain));
  TVLCache expected;
  expected.UpdateInformation = newer;
  EXPECT_EQ(plain, expected.ToJSON());
  // Any other login name must fail to unseal the same file.
  EXPECT_FALSE(protection.UnprotectFile(cacheFile, CurrentLoginName() + "x", plain));
}

TEST_F(UpdateCheckTest, WorkerAfterTheWindowHasGoneIsCancelled) {
  std::atomic<bool> release{false};
  std::atomic<bool> returned{false};
  // The source blocks its worker until release is set, so the window can be destroyed while the
  // check is still running.
  auto wait = [&] {
    while (!release) QThread::msleep(1);
    returned = true;
    return TAnswer(Record(20, 20));
  };
  {
    // The window is destroyed here while its check worker is still inside the source.
    TFakeMainForm main({}, wait);
  }
  // The record arrives after the window is gone: the worker ends without reaching it.
  release = true;
  ASSERT_TRUE(WaitUntil([&] { return returned.load(); }));
  // Gives the worker time to try handing its record over; processEvents then runs anything it
  // queued, which would act on the window that has gone.
  QThread::msleep(20);
  QCoreApplication::processEvents();
}

TEST_F(UpdateCheckTest, OneCheckAgainstTheLoopbackHost) {
  StartNetwork();
  const test::TTestCertificate certificate;
  const test::TStandIn standIn(&certificate);
  TNetwork::CAFile = certificate.CertFile;
  const std::string savedDomain = MakerDomain;
  MakerDomain = "127.0.0.1:" + std::to_string(standIn.HttpsPort);
  int32_t status = 0;
  std::string reply;
  ASSERT_TRUE(TNetwork::Request(standIn.HttpURL("/set-update?status=200"), status, reply, {}, "POST",
                                R"({"CurrentVersion":14,"MinVersion":13,"VersionString":"1.2","URL":"https://k.example/u"})",
                                "application/json"));

  auto desktop = std::make_shared<test::TRecordingDesktop>();
  TMainFormSetup setup;
  setup.Desktop = desktop;
  // A fake document keeps the window from needing a real one while the real update source runs.
  setup.DocumentFactory = [](QWidget*, TMainFormDesktop& recorder) { return std::make_unique<test::TFakeDocument>(recorder); };
  CreateConfigurationFolder();
  TMainForm form(std::move(setup));  // the real source
  EXPECT_TRUE(WaitUntil([&] { return form.UpdateCheck().UpdateInformation() != nullptr; }, 30000));
  // Guards the read below, since the expectation above does not stop the test when no record came.
  if (form.UpdateCheck().UpdateInformation() != nullptr) {
    EXPECT_EQ(form.UpdateCheck().UpdateInformation()->VersionString, "1.2");
  }
  // A record of 14 over minimum 13 is offered in the menu with no box, as in the table's "newer
  // automatic" row.
  EXPECT_TRUE(form.UpdateAvailable_mi->isVisible());
  EXPECT_TRUE(desktop->Boxes.empty());
  MakerDomain = savedDomain;
  TNetwork::CAFile.clear();
}

}  // namespace
}  // namespace kv
