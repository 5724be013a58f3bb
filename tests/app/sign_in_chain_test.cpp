// The main window's sign-in chain over a scripted manager, and once end to end: the real
// manager against the loopback stand-in, the answer handed over by a second process of the
// real program through the single-instance channel.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/configuration_folder.h"
#include "app/main_form.h"
#include "app/sign_in_chain.h"
#include "app/one_instance.h"
#include "app/preferences_form.h"
#include "app/theme.h"
#include "app/welcome_form.h"
#include "platform/user_protection.h"
#include "sharing/crypto.h"
#include "sharing/http_client.h"
#include "sharing/json_members.h"
#include "sharing/result_codes.h"
#include "sharing/share_upload.h"
#include "sharing/sharing_manager.h"
#include "sharing/sharing_settings.h"
#include "tests/app/app_test_support.h"
#include "tests/app/main_form_test_support.h"
#include "tests/sharing/standin.h"

namespace kv {
namespace {

using test::TFakeMainForm;
using test::TScriptedManager;
using test::WaitUntil;

// A chain's longest script here takes a few seconds of retries; this only guards against a hang.
constexpr int ChainLimitMs = 60000;

QString ErrorText(int kind) { return QString::fromLatin1(LoginErrorText).arg(kind + 100); }

// Stores a valid account on hubURL, as a sign-in would have left it.
void WriteAccountFile(const std::string& hubURL, const std::string& deviceID) {
  CreateConfigurationFolder();
  IECPrivateKeyParameters key;
  TCrypto::GeneratePrivateKey(key);
  const std::string account = "{\"Version\":8,\"PrivateKey\":\"" + TCrypto::PrivateKeyToHex(key) +
                              "\",\"DeviceID\":\"" + deviceID + "\",\"HubUrl\":\"" + hubURL + "\"}";
  ASSERT_TRUE(TUserProtection::ForCurrentUser(GetVendorName(), GetApplicationName())
                  .ProtectToFile(ConfigurationFolder() + ".storage", account, CurrentLoginName()));
}

class SignInChainTest : public ::testing::Test {
 protected:
  void SetUp() override { StartTheme(); }
  void TearDown() override {
    // Every worker of a test has ended before the next one starts.
    EXPECT_TRUE(WaitUntil([] { return SignInWorkersRunning() == 0; }, ChainLimitMs));
    EndTheme();
  }

  // Should a modal welcome window never close, the test fails instead of waiting for ever.
  static std::unique_ptr<QTimer> CloseWelcomeLater() {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, [] {
      ADD_FAILURE() << "the welcome window stayed";
      if (WelcomeForm) WelcomeForm->close();
    });
    timer->start(ChainLimitMs);
    return timer;
  }

  // A window over manager; the scripted manager is kept for the test to drive.
  std::unique_ptr<TFakeMainForm> MakeForm(const std::shared_ptr<TScriptedManager>& manager) {
    return std::make_unique<TFakeMainForm>(QStringList{}, TUpdateSource{}, nullptr, manager);
  }

  test::TTempXDG m_xdg;
};

// The retried background preparation: the welcome window shows each failure, and a success
// after any failures reaches ready and syncs, with the error set emptied.
TEST_F(SignInChainTest, PrepareScriptsReachReadyAfterAnyFailures) {
  const struct {
    const char* Name;
    std::vector<int32_t> Script;
    std::vector<QString> Shown;  // the error line's texts in turn
    uint32_t Errors;
    bool Ready;
  } cases[] = {
      {"unavailable three times", {vekUnavailableProvider, vekUnavailableProvider, vekUnavailableProvider, vekNone},
       {ErrorText(vekUnavailableProvider)}, 0, true},
      {"unavailable, then no connection", {vekUnavailableProvider, vekNoConnection, vekNone},
       {ErrorText(vekUnavailableProvider), ErrorText(vekNoConnection)}, 0, true},
      {"account hub down, then the public hub down",
       {vekUnavailableProvider, vekUnavailableShortenerProvider, vekNone},
       {ErrorText(vekUnavailableProvider), ErrorText(vekUnavailableShortenerProvider)}, 0, true},
      {"no connection alone", {vekNoConnection, vekNone}, {ErrorText(vekNoConnection)}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto manager = std::make_shared<TScriptedManager>(c.Script, false);
    manager->Ready = true;
    auto f = MakeForm(manager);
    EXPECT_TRUE(f->Form->Login_mi->isVisible());
    EXPECT_FALSE(f->Form->Logout_mi->isVisible());
    TWelcomeForm welcome({});
    WelcomeForm = &welcome;

    manager->StorageValid = true;
    f->Form->Login_mi->trigger();
    EXPECT_EQ(f->Form->SignIn().LoginState(), lsPreparing);
    std::vector<QString> shown;
    const QString raw = WelcomeErrorLabel->text();
    ASSERT_TRUE(WaitUntil(
        [&] {
          const QString text = WelcomeErrorLabel->text();
          if (text != raw && (shown.empty() || shown.back() != text)) shown.push_back(text);
          return !f->Form->SignIn().IsPreparing() && manager->Prepares() == c.Script.size();
        },
        ChainLimitMs));
    EXPECT_EQ(shown, c.Shown);
    EXPECT_FALSE(WelcomeErrorLabel->isHidden());
    EXPECT_EQ(f->Form->SignIn().LoginErrors(), c.Errors);
    EXPECT_EQ(f->Form->SignIn().LoginState(), c.Ready ? lsReady : lsPreparing);
    EXPECT_EQ(f->Form->Logout_mi->isVisible(), c.Ready);
    EXPECT_EQ(f->Form->Login_mi->isVisible(), !c.Ready);
    EXPECT_EQ(manager->Shares, c.Ready ? std::vector<std::string>{Settings->FileName()} : std::vector<std::string>{});
    EXPECT_TRUE(f->Desktop->Boxes.empty()) << "a stopped chain shows nothing";
    // Every attempt ran on the one worker.
    const std::vector<std::thread::id> threads = manager->PrepareThreads();
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), std::ptrdiff_t(threads.size()));
    EXPECT_NE(threads.front(), std::this_thread::get_id());
  }
}

// A valid account at the start: prepared at once, "Logout" shown from the start.
TEST_F(SignInChainTest, AnAccountAtTheStartIsPreparedAndSynced) {
  auto manager = std::make_shared<TScriptedManager>(std::vector<int32_t>{vekNone}, true);
  auto f = MakeForm(manager);
  EXPECT_FALSE(f->Form->Login_mi->isVisible());
  EXPECT_TRUE(f->Form->Logout_mi->isVisible());
  EXPECT_TRUE(f->Form->Main_sb->SyncActive());
  ASSERT_TRUE(WaitUntil([&] { return f->Form->SignIn().LoginState() == lsReady && !f->Form->SignIn().IsPreparing(); },
                        ChainLimitMs));
  EXPECT_EQ(manager->Shares, std::vector<std::string>{Settings->FileName()});

  // Without one nothing runs.
  auto none = std::make_shared<TScriptedManager>(std::vector<int32_t>{vekNone}, false);
  auto g = MakeForm(none);
  EXPECT_TRUE(g->Form->Login_mi->isVisible());
  EXPECT_FALSE(g->Form->Logout_mi->isVisible());
  EXPECT_FALSE(g->Form->Main_sb->SyncActive());
  EXPECT_EQ(none->Prepares(), 0u);
  EXPECT_EQ(g->Form->SignIn().LoginState(), lsNone);
}

// A background preparation that finds no account opens the browser (from the main thread)
// and ends: the raise in the worker shows nothing.
TEST_F(SignInChainTest, NeedAuthenticationInTheBackgroundOpensTheBrowserAndEnds) {
  auto manager = std::make_shared<TScriptedManager>(std::vector<int32_t>{vekNeedAuthentication}, true);
  auto f = MakeForm(manager);
  ASSERT_TRUE(WaitUntil([&] { return !f->Form->SignIn().IsPreparing() && manager->Prepares() == 1; }, ChainLimitMs));
  ASSERT_EQ(f->Desktop->URLs.size(), 1u);
  EXPECT_EQ(f->Desktop->URLs[0], QUrl(TScriptedManager::RequestURL));
  EXPECT_EQ(f->Desktop->URLThreads[0], std::this_thread::get_id());
  EXPECT_NE(manager->PrepareThreads()[0], std::this_thread::get_id());
  EXPECT_EQ(f->Form->SignIn().LoginState(), lsSignInRequest);
  EXPECT_EQ(f->Form->SignIn().LoginErrors(), 1u << vekNeedAuthentication);
  EXPECT_TRUE(f->Desktop->Boxes.empty());
  EXPECT_TRUE(manager->Shares.empty());
}

// While a preparation runs "Login" starts nothing beside it. "Logout" ends a retrying
// preparation: its next attempt would find no account and open the browser unasked. "Login"
// then shows the welcome window.
TEST_F(SignInChainTest, SignOutEndsARetryingPreparation) {
  auto manager = std::make_shared<TScriptedManager>(std::vector<int32_t>{vekUnavailableProvider}, true);
  auto f = MakeForm(manager);
  ASSERT_TRUE(f->Form->SignIn().IsPreparing());
  ASSERT_TRUE(WaitUntil([&] { return manager->Prepares() >= 2; }, ChainLimitMs));
  int welcomes = 0;
  QTimer closer;  // a welcome window would wait for the user: close it, and count it
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (WelcomeForm) {
      ++welcomes;
      WelcomeForm->close();
    }
  });
  closer.start(0);
  f->Form->Login_mi->trigger();
  ASSERT_TRUE(WaitUntil([&] { return manager->Prepares() >= 3; }, ChainLimitMs));
  EXPECT_EQ(welcomes, 0);
  const std::vector<std::thread::id> threads = manager->PrepareThreads();
  EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), std::ptrdiff_t(threads.size()))
      << "one worker, and nothing on the main thread";

  f->Desktop->Answers = {mrsYes};
  f->Form->Logout_mi->trigger();
  // Without the account file the manager would now ask for a sign-in.
  manager->Script({vekNeedAuthentication});
  EXPECT_FALSE(f->Form->SignIn().IsPreparing());
  ASSERT_TRUE(WaitUntil([] { return SignInWorkersRunning() == 0; }, ChainLimitMs));
  const size_t prepares = manager->Prepares();
  QTest::qWait(1500);  // longer than the pause between attempts
  EXPECT_EQ(manager->Prepares(), prepares) << "no attempt after the sign-out";
  EXPECT_TRUE(f->Desktop->URLs.empty()) << "no browser opened unasked";
  EXPECT_EQ(f->Form->SignIn().LoginState(), lsPreparing) << "signing out leaves the stage";

  f->Form->Login_mi->trigger();
  EXPECT_EQ(welcomes, 1);
  EXPECT_TRUE(f->Desktop->URLs.empty());
}

// How a handed-over parameter list is taken: exactly one item with the sign-in prefix in any
// letter case, and only while a request of ours waits for its answer.
TEST_F(SignInChainTest, SignInURLRules) {
  const struct {
    const char* Name;
    QStringList Params;
    bool Pending;
    std::string Response;  // taken; empty: nothing happens
  } cases[] = {
      {"as sent", {"kestovaviewer://signin/?authResponse=aB.cD.eF"}, true, "aB.cD.eF"},
      {"capital prefix", {"KESTOVAVIEWER://SIGNIN/?AUTHRESPONSE=aB.cD.eF"}, true, "aB.cD.eF"},
      {"other prefix", {"kestovaviewer://signout/?authResponse=aB.cD.eF"}, true, ""},
      {"two parameters", {"kestovaviewer://signin/?authResponse=aB.cD.eF", "x"}, true, ""},
      {"none pending", {"kestovaviewer://signin/?authResponse=aB.cD.eF"}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto manager = std::make_shared<TScriptedManager>();
    manager->SignInPending = c.Pending;
    manager->AuthResult = vekFailedAuthentication;
    auto f = MakeForm(manager);
    TWelcomeForm welcome({});
    WelcomeForm = &welcome;
    welcome.show();
    const QString raw = WelcomeErrorLabel->text();

    f->Form->SingleInstanceOnParamsReceived(c.Params);
    EXPECT_EQ(f->Form->SignIn().AuthResponse(), c.Response);
    if (c.Response.empty()) {
      EXPECT_FALSE(f->Form->SignIn().IsAuthenticating());
      EXPECT_EQ(f->Form->SignIn().LoginState(), lsNone);
      EXPECT_EQ(WelcomeErrorLabel->text(), raw);
      EXPECT_TRUE(welcome.SignInButton->isEnabled());
      EXPECT_FALSE(welcome.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
      QCoreApplication::processEvents();
      EXPECT_TRUE(manager->Responses().empty());
      EXPECT_EQ(f->Form->SignIn().LoginErrors(), 0u);
      continue;
    }
    EXPECT_EQ(f->Form->SignIn().LoginState(), lsAuthenticating);
    EXPECT_EQ(WelcomeErrorLabel->text(), QLatin1String(AuthenticatingText));
    EXPECT_FALSE(WelcomeErrorLabel->isHidden());
    EXPECT_FALSE(welcome.SignInButton->isEnabled());
    EXPECT_TRUE(welcome.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    ASSERT_TRUE(WaitUntil([&] { return !f->Form->SignIn().IsAuthenticating(); }, ChainLimitMs));
    EXPECT_EQ(manager->Responses(), std::vector<std::string>{c.Response});
    // The failure is shown and the user may start over.
    EXPECT_EQ(WelcomeErrorLabel->text(), ErrorText(vekFailedAuthentication));
    EXPECT_TRUE(welcome.SignInButton->isEnabled());
    EXPECT_EQ(f->Form->SignIn().LoginErrors(), 1u << vekFailedAuthentication);
    EXPECT_EQ(f->Form->SignIn().AuthResult(), vekFailedAuthentication);

    // Any other text then leaves no answer behind and checks nothing.
    f->Form->SingleInstanceOnParamsReceived({"kestovaviewer://signin/authResponse=aB"});
    EXPECT_EQ(f->Form->SignIn().AuthResponse(), "");
    EXPECT_FALSE(f->Form->SignIn().IsAuthenticating());
    EXPECT_EQ(manager->Responses().size(), 1u);
  }
}

// An answer whose check throws ends the worker before its result: nothing is shown, the welcome
// window keeps "Authenticating...", and another answer starts over.
TEST_F(SignInChainTest, AnExceptionInTheCheckEndsTheWorkerSilently) {
  auto manager = std::make_shared<TScriptedManager>();
  manager->SignInPending = true;
  manager->ThrowOnAuthenticate = true;
  auto f = MakeForm(manager);
  TWelcomeForm welcome({});
  WelcomeForm = &welcome;
  const QStringList answer = {"kestovaviewer://signin/?authResponse=corrupt"};
  f->Form->SingleInstanceOnParamsReceived(answer);
  ASSERT_TRUE(WaitUntil([&] { return !f->Form->SignIn().IsAuthenticating(); }, ChainLimitMs));
  EXPECT_EQ(WelcomeErrorLabel->text(), QLatin1String(AuthenticatingText));
  EXPECT_FALSE(welcome.SignInButton->isEnabled());
  EXPECT_EQ(f->Form->SignIn().LoginErrors(), 0u);
  EXPECT_EQ(f->Form->SignIn().LoginState(), lsAuthenticating);
  EXPECT_TRUE(f->Desktop->Boxes.empty());

  manager->ThrowOnAuthenticate = false;
  manager->AuthResult = vekInvalidSignature;
  f->Form->SingleInstanceOnParamsReceived(answer);
  ASSERT_TRUE(WaitUntil([&] { return !f->Form->SignIn().IsAuthenticating(); }, ChainLimitMs));
  EXPECT_EQ(manager->Responses().size(), 2u);
  EXPECT_EQ(WelcomeErrorLabel->text(), ErrorText(vekInvalidSignature));
}

// Failed answers are kept in the error set until one succeeds; that one always goes on to
// prepare the account, whatever failed before it.
TEST_F(SignInChainTest, AuthenticationFailuresThenSuccess) {
  const struct {
    const char* Name;
    std::vector<int32_t> Results;  // of the answers in turn, the last a success
    uint32_t Errors;
    bool Ready;
  } cases[] = {
      {"one failure", {vekInvalidSignature, vekNone}, 0, true},
      {"two kinds", {vekInvalidSignature, vekNoConnection, vekNone}, 0, true},
      {"another tab's answer, then a cut-off one", {vekInvalidPrivateKey, vekInvalidResponse, vekNone}, 0, true},
      {"a lost connection", {vekNoConnection, vekNone}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto manager = std::make_shared<TScriptedManager>();
    manager->SignInPending = true;
    auto f = MakeForm(manager);
    for (const int32_t result : c.Results) {
      manager->AuthResult = result;
      f->Form->SingleInstanceOnParamsReceived({"kestovaviewer://signin/?authResponse=t"});
      ASSERT_TRUE(WaitUntil([&] { return !f->Form->SignIn().IsAuthenticating(); }, ChainLimitMs));
    }
    ASSERT_TRUE(WaitUntil([&] { return !f->Form->SignIn().IsPreparing(); }, ChainLimitMs));
    EXPECT_EQ(f->Form->SignIn().LoginErrors(), c.Errors);
    EXPECT_EQ(f->Form->SignIn().LoginState(), c.Ready ? lsReady : lsAuthenticating);
    EXPECT_EQ(manager->Prepares(), c.Ready ? 1u : 0u);
    EXPECT_EQ(f->Form->Logout_mi->isVisible(), c.Ready);
    EXPECT_TRUE(f->Form->Main_sb->SyncActive()) << "the account file is written either way";
    EXPECT_TRUE(f->Desktop->Boxes.empty());
  }
}

// Sign-in from scratch through the modal welcome window, the answer arriving from a later start.
TEST_F(SignInChainTest, SignInFromTheWelcomeWindow) {
  auto manager = std::make_shared<TScriptedManager>(std::vector<int32_t>{vekNeedAuthentication, vekNone}, false);
  manager->Ready = true;
  auto f = MakeForm(manager);
  bool modal = false;
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(WelcomeForm);
    modal = WelcomeForm->isModal() && WelcomeForm->isVisible();
    EXPECT_EQ(f->Form->SignIn().LoginState(), lsWelcome);
    WelcomeForm->SignInButtonClick();
    EXPECT_EQ(f->Form->SignIn().LoginState(), lsSignInRequest);
    EXPECT_EQ(f->Desktop->URLs, std::vector<QUrl>{QUrl(TScriptedManager::RequestURL)});
    manager->HoldPrepare = true;  // the background preparation after the sign-in waits
    f->Form->SingleInstanceOnParamsReceived({"kestovaviewer://signin/?authResponse=the.answer"});
    // On top of the browser, and still shown modally.
    ASSERT_TRUE(WelcomeForm);
    EXPECT_TRUE(WelcomeForm->isVisible());
    EXPECT_TRUE(WelcomeForm->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    ASSERT_NE(WelcomeForm->windowHandle(), nullptr);
    EXPECT_TRUE(WelcomeForm->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(QApplication::activeModalWidget(), WelcomeForm.data());
    // Authenticated: the welcome window is closing and the account is being prepared. A click
    // on the picture now starts nothing beside it.
    ASSERT_TRUE(WaitUntil([&] { return manager->Prepares() == 2; }, ChainLimitMs));
    EXPECT_TRUE(f->Form->SignIn().IsPreparing());
    ASSERT_TRUE(WelcomeForm);
    WelcomeForm->SignInButtonClick();
    EXPECT_EQ(manager->Prepares(), 2u);
    manager->HoldPrepare = false;
  });
  const auto guard = CloseWelcomeLater();
  f->Form->Login_mi->trigger();  // returns once the welcome window has closed
  EXPECT_TRUE(modal);
  EXPECT_FALSE(WelcomeForm);
  const std::vector<std::thread::id> threads = manager->PrepareThreads();
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0], std::this_thread::get_id()) << "the picture prepares here";
  EXPECT_NE(threads[1], std::this_thread::get_id());
  EXPECT_EQ(manager->Responses(), std::vector<std::string>{"the.answer"});
  ASSERT_TRUE(WaitUntil([&] { return f->Form->SignIn().LoginState() == lsReady && !f->Form->SignIn().IsPreparing(); },
                        ChainLimitMs));
  EXPECT_TRUE(f->Form->Logout_mi->isVisible());
  EXPECT_FALSE(f->Form->Login_mi->isVisible());
  EXPECT_TRUE(f->Form->Main_sb->SyncActive());
  // Once when the welcome window closed, once when ready.
  EXPECT_EQ(manager->Shares, std::vector<std::string>(2, Settings->FileName()));
  EXPECT_TRUE(f->Form->isVisible());
}

TEST_F(SignInChainTest, SignOutAsksFirst) {
  auto manager = std::make_shared<TScriptedManager>(std::vector<int32_t>{vekNone}, true);
  auto f = MakeForm(manager);
  ASSERT_TRUE(WaitUntil([&] { return f->Form->SignIn().LoginState() == lsReady && !f->Form->SignIn().IsPreparing(); },
                        ChainLimitMs));
  const struct {
    TMessageResult Answer;
    bool SignedOut;
  } cases[] = {{mrsNo, false}, {mrsYes, true}};
  for (const auto& c : cases) {
    f->Desktop->Boxes.clear();
    f->Desktop->Answers = {c.Answer};
    f->Form->Logout_mi->trigger();
    ASSERT_EQ(f->Desktop->Boxes.size(), 1u);
    EXPECT_EQ(f->Desktop->Boxes[0].Caption, "Sign out");
    EXPECT_EQ(f->Desktop->Boxes[0].Text, "Are you sure you want to sign out?");
    EXPECT_EQ(f->Desktop->Boxes[0].Icon, micQuestion);
    EXPECT_EQ(f->Desktop->Boxes[0].Buttons, mbsYesNo);
    EXPECT_EQ(manager->SignOuts, c.SignedOut ? 1 : 0);
    EXPECT_EQ(f->Form->Login_mi->isVisible(), c.SignedOut);
    EXPECT_EQ(f->Form->Logout_mi->isVisible(), !c.SignedOut);
    EXPECT_EQ(f->Form->Main_sb->SyncActive(), !c.SignedOut);
    EXPECT_EQ(f->Form->SignIn().LoginState(), lsReady) << "signing out leaves the stage";
  }
}

// Edit > "Preferences": shown modally over the window, signing out through the window's own
// question; when it closes the settings file is written and offered for upload while an
// account file is there.
TEST_F(SignInChainTest, PreferencesSignOutThroughTheWindowAndSyncWhenClosed) {
  const struct {
    const char* Name;
    TMessageResult Answer;
    bool SignedOut;
  } cases[] = {{"kept", mrsNo, false}, {"signed out", mrsYes, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto manager = std::make_shared<TScriptedManager>(std::vector<int32_t>{vekNone}, true);
    manager->Ready = true;
    auto f = MakeForm(manager);
    ASSERT_TRUE(WaitUntil([&] { return f->Form->SignIn().LoginState() == lsReady && !f->Form->SignIn().IsPreparing(); },
                          ChainLimitMs));
    manager->Shares.clear();
    f->Desktop->Answers = {c.Answer};
    const auto before = Settings->View.NodePathStatusBar;
    bool seen = false;
    QTimer::singleShot(0, [&] {
      auto* form = qobject_cast<TSettingForm*>(QApplication::activeModalWidget());
      ASSERT_NE(form, nullptr);
      seen = true;
      EXPECT_EQ(form->parentWidget(), f->Form.get());
      EXPECT_TRUE(form->SignOutAccount_btn->isEnabled());
      form->ViewNodePath_chb->click();
      form->SignOutAccount_btn->click();
      EXPECT_EQ(f->Desktop->Boxes.size(), 1u);
      EXPECT_EQ(manager->SignOuts, c.SignedOut ? 1 : 0);
      form->close();
    });
    f->Form->Setting_mi->trigger();
    EXPECT_TRUE(seen);
    EXPECT_EQ(f->Form->Login_mi->isVisible(), c.SignedOut);
    // Nothing is offered for upload to an account just left.
    EXPECT_EQ(manager->Shares,
              c.SignedOut ? std::vector<std::string>{} : std::vector<std::string>{Settings->FileName()});
    TKestovaViewerSettings stored;
    ASSERT_TRUE(stored.Load());
    EXPECT_EQ(stored.View.NodePathStatusBar, !before) << "written when the preferences closed";
  }
}

// The program ends while the welcome window is shown (an out-of-date version, or a signal to
// end, which closes every window): nothing of what follows the welcome window happens, neither
// the upload nor the main window shown again.
TEST_F(SignInChainTest, EndingDuringTheWelcomeWindowUnwinds) {
  const struct {
    const char* Name;
    bool Shown;  // whether the main window is on screen first
    std::function<void(TMainForm& form)> End;
    int Terminations;
  } cases[] = {
      {"out of date", false,
       [](TMainForm& form) {
         auto record = std::make_unique<TVLUpdateInformation>();
         record->CurrentVersion = UpdateNumber + 1;
         record->MinVersion = UpdateNumber + 1;
         form.UpdateCheck().ShowUpdateResult(std::move(record));
       },
       1},
      {"every window closed", true, [](TMainForm&) { QApplication::closeAllWindows(); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto manager = std::make_shared<TScriptedManager>();
    manager->Ready = true;
    auto f = MakeForm(manager);
    f->Desktop->OnTerminate = [] { CloseModalWindows(); };
    if (c.Shown) f->Form->show();
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(WelcomeForm);
      c.End(*f->Form);
    });
    const auto guard = CloseWelcomeLater();
    f->Form->SignIn().Login();
    EXPECT_EQ(f->Desktop->Terminations, c.Terminations);
    EXPECT_FALSE(WelcomeForm);
    EXPECT_TRUE(manager->Shares.empty());
    EXPECT_FALSE(f->Form->isVisible());
  }
}

// The window itself goes while the welcome window is shown over it.
TEST_F(SignInChainTest, TheWindowGoingDuringTheWelcomeWindowUnwinds) {
  auto manager = std::make_shared<TScriptedManager>();
  manager->Ready = true;
  auto f = MakeForm(manager);
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(WelcomeForm);
    f->Form.reset();
  });
  const auto guard = CloseWelcomeLater();
  TMainForm* form = f->Form.get();
  form->SignIn().Login();
  EXPECT_FALSE(f->Form);
  EXPECT_FALSE(WelcomeForm);
  EXPECT_TRUE(manager->Shares.empty());
}

// The real program ends the normal way while its background preparation waits for a hub that
// takes the connection and never answers: the worker is not waited for, and nothing is cleaned
// up under it.
TEST_F(SignInChainTest, TheProgramEndsWhileItsPreparationWaitsForTheHub) {
  QTcpServer silentHub;
  ASSERT_TRUE(silentHub.listen(QHostAddress::LocalHost));
  QObject::connect(&silentHub, &QTcpServer::newConnection, &silentHub, [&] {
    while (QTcpSocket* peer = silentHub.nextPendingConnection()) peer->setParent(&silentHub);
  });
  int connections = 0;
  QObject::connect(&silentHub, &QTcpServer::newConnection, &silentHub, [&] { ++connections; });
  WriteAccountFile("http://127.0.0.1:" + std::to_string(silentHub.serverPort()), "0A1B2C3D");

  QProcess viewer;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  viewer.setProcessEnvironment(environment);
  viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  viewer.start(KV_VIEWER_BINARY, {});
  ASSERT_TRUE(viewer.waitForStarted(5000));
  // The window is up (it saved the settings with the first-run sample) and its worker waits
  // for the hub's answer.
  ASSERT_TRUE(WaitUntil([&] { return connections > 0 && QFileInfo::exists(test::ConfigFile()); }, ChainLimitMs));
  // A process that has ended has no id, and kill(0) would signal the whole test group.
  ASSERT_GT(viewer.processId(), 0);
  ::kill(static_cast<pid_t>(viewer.processId()), SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return viewer.state() == QProcess::NotRunning; }, ChainLimitMs));
  EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(viewer.exitCode(), 0);
  QFile settings(test::ConfigFile());
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  EXPECT_FALSE(settings.readAll().contains("\"Version\": \"\"")) << "the window's own save at its end";
}

// End to end: the real manager, the loopback hub, the real program as the later start.
class SignInChainEndToEndTest : public SignInChainTest {
 protected:
  void SetUp() override {
    SignInChainTest::SetUp();
    if (test::RunProgram({KV_NODE, "--version"}) != 0) GTEST_SKIP() << "Node is missing";
    if (!std::filesystem::exists(KV_SOURCE_DIR "/tests/interop/node_modules"))
      GTEST_SKIP() << "tests/interop/node_modules is missing (npm ci there)";
    StartNetwork();
    m_saved = {UserConfigurationFolder, DefaultHubURL, AuthenticatorURL};
    m_standIn = std::make_unique<test::TStandIn>();
    CreateConfigurationFolder();
    UserConfigurationFolder = ConfigurationFolder();
    // Every host the manager reaches is the stand-in; the authenticator is only named.
    DefaultHubURL = m_standIn->HttpURL("");
    AuthenticatorURL = m_standIn->HttpURL("");
  }
  void TearDown() override {
    if (m_standIn) {
      EXPECT_TRUE(WaitUntil([] { return TVLShareRequest::RunningUploads() == 0; }, ChainLimitMs));
      UserConfigurationFolder = m_saved[0];
      DefaultHubURL = m_saved[1];
      AuthenticatorURL = m_saved[2];
    }
    m_standIn.reset();
    SignInChainTest::TearDown();
  }

  // A control route of a stand-in; its body.
  static std::string Control(const test::TStandIn& standIn, const std::string& pathAndQuery) {
    int32_t status = 0;
    std::string body;
    EXPECT_TRUE(TNetwork::Request(standIn.HttpURL(pathAndQuery), status, body, {}, "GET", {}, {})) << pathAndQuery;
    return body;
  }
  // One number of a control route's flat JSON.
  static int Count(const test::TStandIn& standIn, const std::string& pathAndQuery, std::string_view name) {
    const std::string_view names[] = {name};
    std::vector<std::string> values;
    if (!ReadJSONMembers(Control(standIn, pathAndQuery), names, values) || values[0].empty()) return -1;
    return std::stoi(values[0]);
  }
  // Every request the stand-in's hub has had (its information, stores and reads).
  static int HubRequests(const test::TStandIn& standIn) { return Count(standIn, "/hub-count", "requests"); }
  // The history records the hub holds for a device: one per upload.
  static int Uploads(const test::TStandIn& standIn, const std::string& deviceID) {
    return Count(standIn, "/hub-count?prefix=" + deviceID + "_", "prefixed");
  }
  static int InfoRequests(const test::TStandIn& standIn) { return Count(standIn, "/hub-stats", "infoRequests"); }

  // The peer's answer to the sign-in request that the browser was asked to open.
  std::string Answer(const QUrl& opened, const std::string& hubURL) {
    const std::string url = opened.toString().toStdString();
    const size_t at = url.find("authRequest=");
    if (at == std::string::npos) return {};
    try {
      return test::RunManagerPeer({"answer", url.substr(at + 12), hubURL})["answer"];
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
      return {};
    }
  }

  std::array<std::string, 3> m_saved;
  std::unique_ptr<test::TStandIn> m_standIn;
};

// The account's hub drips its information: each attempt of the background preparation ends at
// the request's deadline as an unreachable hub, and the chain goes on retrying until the hub
// answers.
TEST_F(SignInChainEndToEndTest, ADrippingHubEndsEachAttemptAtTheDeadlineAndTheChainRetries) {
  const test::TRequestDeadline deadline(2000);
  IECPrivateKeyParameters key;
  TCrypto::GeneratePrivateKey(key);
  const std::string account = "{\"Version\":8,\"PrivateKey\":\"" + TCrypto::PrivateKeyToHex(key) +
                              "\",\"DeviceID\":\"0A1B2C3D\",\"HubUrl\":\"" + m_standIn->HttpURL("") + "\"}";
  ASSERT_TRUE(TUserProtection::ForCurrentUser(GetVendorName(), GetApplicationName())
                  .ProtectToFile(UserConfigurationFolder + ".storage", account, CurrentLoginName()));
  const auto control = [&](const std::string& pathAndQuery) {
    int32_t status = 0;
    std::string body;
    EXPECT_TRUE(TNetwork::Request(m_standIn->HttpURL(pathAndQuery), status, body, {}, "GET", {}, {}));
    return body;
  };
  control("/drip-config?match=/hub_info&count=2");
  auto manager = std::make_shared<TVLAccountManager>();
  TFakeMainForm f({}, {}, nullptr, manager);
  ASSERT_TRUE(f.Form->SignIn().IsPreparing());
  ASSERT_TRUE(WaitUntil([&] { return f.Form->SignIn().LoginState() == lsReady && !f.Form->SignIn().IsPreparing(); },
                        ChainLimitMs));
  EXPECT_EQ(control("/drip-stats"), R"({"dripped":2})");
  EXPECT_TRUE(f.Form->Logout_mi->isVisible());
  EXPECT_TRUE(f.Desktop->Boxes.empty());
}

// Three ways the chain once came to a dead end, each run as a user would meet it: the real
// manager, the public hub on the stand-in and the account's hub on a second one. Every one ends
// with the welcome window closed, "Logout" shown and one upload on the account's hub, and no
// browser opened but for the sign-in requests the user asked for.
TEST_F(SignInChainEndToEndTest, SequencesThatOnceEndedInADeadEnd) {
  TNetwork::ConnectTimeoutMs = 10000;
  TNetwork::StallTimeoutSeconds = 30;
  test::TStandIn accountHub;
  const std::string accountHubURL = accountHub.HttpURL("");
  enum TAnswer { aOtherTab, aCutOff, aRight };
  struct TCase {
    const char* Name;
    bool AccountAtStart;
    std::function<void(TFakeMainForm& f)> BeforeSignIn;
    int Requests;  // sign-in requests the user opens: clicks on the picture
    std::vector<TAnswer> Answers;
  };
  const auto signOut = [](TFakeMainForm& f) {
    f.Desktop->Answers = {mrsYes};
    f.Form->Logout_mi->trigger();
    ASSERT_TRUE(f.Form->Login_mi->isVisible());
  };
  const TCase cases[] = {
      {"account hub down at the start, then the public hub down, then both up", true,
       [&](TFakeMainForm& f) {
         ASSERT_TRUE(WaitUntil([&] { return InfoRequests(accountHub) >= 1; }, ChainLimitMs));
         Control(*m_standIn, "/hub-config?info=404");
         Control(accountHub, "/hub-config");
         const uint32_t both = (1u << vekUnavailableProvider) | (1u << vekUnavailableShortenerProvider);
         ASSERT_TRUE(WaitUntil([&] { return f.Form->SignIn().LoginErrors() == both; }, ChainLimitMs));
         Control(*m_standIn, "/hub-config");
         // Connected at last: ready, and the start-up upload made.
         ASSERT_TRUE(WaitUntil([&] { return Uploads(accountHub, "0A1B2C3D") == 1; }, ChainLimitMs));
         EXPECT_EQ(f.Form->SignIn().LoginState(), lsReady);
         EXPECT_EQ(f.Form->SignIn().LoginErrors(), 0u);
         EXPECT_TRUE(f.Form->Logout_mi->isVisible());
         ASSERT_TRUE(WaitUntil([] { return TVLShareRequest::RunningUploads() == 0; }, ChainLimitMs));
         signOut(f);
       },
       1, {aRight}},
      {"Logout while the preparation retries", true,
       [&](TFakeMainForm& f) {
         ASSERT_TRUE(WaitUntil([&] { return InfoRequests(accountHub) >= 2; }, ChainLimitMs));
         signOut(f);
         ASSERT_TRUE(WaitUntil([] { return SignInWorkersRunning() == 0; }, ChainLimitMs));
         const int requests = HubRequests(accountHub);
         QTest::qWait(1500);  // longer than the pause between attempts
         EXPECT_EQ(HubRequests(accountHub), requests) << "the preparation went on";
         EXPECT_TRUE(f.Desktop->URLs.empty()) << "a sign-in request nobody asked for";
         Control(accountHub, "/hub-config");
       },
       1, {aRight}},
      {"the first of two tabs' answers, then a cut-off one, then the right one", false, {}, 2,
       {aOtherTab, aCutOff, aRight}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Control(accountHub, c.AccountAtStart ? "/hub-config?info=404" : "/hub-config");
    Control(*m_standIn, "/hub-config");
    std::filesystem::remove(UserConfigurationFolder + ".storage");
    if (c.AccountAtStart) WriteAccountFile(accountHubURL, "0A1B2C3D");
    test::WriteBytes(test::ConfigFile(), "{}");  // the settings file the uploads send
    auto manager = std::make_shared<TVLAccountManager>();
    TFakeMainForm f({}, {}, nullptr, manager);
    if (c.BeforeSignIn) c.BeforeSignIn(f);
    if (HasFatalFailure()) return;

    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(WelcomeForm);
      for (int i = 0; i < c.Requests; ++i) WelcomeForm->SignInButtonClick();
      ASSERT_EQ(f.Desktop->URLs.size(), size_t(c.Requests)) << "one browser request per click, and no other";
      const std::string right = Answer(f.Desktop->URLs.back(), accountHubURL);
      ASSERT_FALSE(right.empty());
      for (const TAnswer kind : c.Answers) {
        const std::string token = kind == aRight     ? right
                                  : kind == aCutOff ? right.substr(0, right.size() / 2)
                                                    : Answer(f.Desktop->URLs.front(), accountHubURL);
        f.Form->SingleInstanceOnParamsReceived({QString::fromLatin1(SignInURLPrefix) + QString::fromStdString(token)});
        if (kind == aRight) break;  // the window closes
        ASSERT_TRUE(WaitUntil([&] { return !f.Form->SignIn().IsAuthenticating(); }, ChainLimitMs));
        ASSERT_TRUE(WelcomeForm);
        EXPECT_EQ(WelcomeErrorLabel->text(), ErrorText(kind == aCutOff ? vekInvalidResponse : vekInvalidPrivateKey));
        EXPECT_TRUE(WelcomeForm->SignInButton->isEnabled());
      }
    });
    const auto guard = CloseWelcomeLater();
    f.Form->Login_mi->trigger();  // the welcome window, until authentication closes it
    EXPECT_FALSE(WelcomeForm);
    ASSERT_TRUE(WaitUntil([&] { return f.Form->SignIn().LoginState() == lsReady && !f.Form->SignIn().IsPreparing(); },
                          ChainLimitMs));
    EXPECT_TRUE(f.Form->Logout_mi->isVisible());
    EXPECT_FALSE(f.Form->Login_mi->isVisible());
    EXPECT_TRUE(f.Form->Main_sb->SyncActive());
    EXPECT_EQ(f.Form->SignIn().LoginErrors(), 0u);
    const std::string device = manager->Manager().DeviceID();
    ASSERT_NE(device, "0A1B2C3D");
    EXPECT_TRUE(WaitUntil([&] { return Uploads(accountHub, device) == 1; }, ChainLimitMs));
    ASSERT_TRUE(WaitUntil([] { return TVLShareRequest::RunningUploads() == 0; }, ChainLimitMs));
    EXPECT_EQ(Uploads(accountHub, device), 1);
    EXPECT_EQ(f.Desktop->URLs.size(), size_t(c.Requests));
  }
}

// Signed out, the settings go nowhere: closing the preferences window or the welcome window
// after "Logout" makes no request to the hub of the account just left.
TEST_F(SignInChainEndToEndTest, NothingIsUploadedAfterSignOut) {
  TNetwork::ConnectTimeoutMs = 10000;
  TNetwork::StallTimeoutSeconds = 30;
  Control(*m_standIn, "/hub-config");
  WriteAccountFile(m_standIn->HttpURL(""), "0A1B2C3D");
  test::WriteBytes(test::ConfigFile(), "{}");
  auto manager = std::make_shared<TVLAccountManager>();
  TFakeMainForm f({}, {}, nullptr, manager);
  ASSERT_TRUE(WaitUntil([&] { return Uploads(*m_standIn, "0A1B2C3D") == 1; }, ChainLimitMs));
  ASSERT_TRUE(WaitUntil([&] { return f.Form->SignIn().LoginState() == lsReady && !f.Form->SignIn().IsPreparing(); },
                        ChainLimitMs));
  ASSERT_TRUE(WaitUntil([] { return TVLShareRequest::RunningUploads() == 0; }, ChainLimitMs));
  ASSERT_EQ(manager->Manager().Status(), vlmsReady);

  // Signed out through the preferences' button, then the preferences closed.
  const int before = HubRequests(*m_standIn);
  f.Desktop->Answers = {mrsYes};
  QTimer::singleShot(0, [&] {
    auto* form = qobject_cast<TSettingForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    form->SignOutAccount_btn->click();
    form->close();
  });
  f.Form->Setting_mi->trigger();
  ASSERT_TRUE(f.Form->Login_mi->isVisible());
  EXPECT_EQ(manager->Manager().Status(), vlmsReady) << "the manager's status stays";
  // Then the welcome window, closed without signing in.
  QTimer::singleShot(0, [] {
    if (WelcomeForm) WelcomeForm->close();
  });
  f.Form->Login_mi->trigger();
  // And the preferences once more.
  QTimer::singleShot(0, [] {
    if (auto* form = qobject_cast<TSettingForm*>(QApplication::activeModalWidget())) form->close();
  });
  f.Form->Setting_mi->trigger();
  QTest::qWait(500);  // an upload would have begun by now
  EXPECT_EQ(TVLShareRequest::RunningUploads(), 0);
  EXPECT_EQ(HubRequests(*m_standIn), before);
  EXPECT_EQ(Uploads(*m_standIn, "0A1B2C3D"), 1);
}

// A signed-in start once set the folder a link in the place of ".uploads" leads to to 0700,
// removed its "share-" files and wrote the settings' compressed copy there. The settings are
// uploaded all the same, without a copy, and the linked folder stays as it was. (The real
// program is not started here: its link shortener needs the public hub.)
TEST_F(SignInChainEndToEndTest, ASignedInStartFollowsNoLinkInThePlaceOfTheUploadFolder) {
  Control(*m_standIn, "/hub-config");
  WriteAccountFile(m_standIn->HttpURL(""), "0A1B2C3D");
  // Settings worth compressing: a JSON file of more than a few hundred bytes.
  std::string recent;
  for (int i = 0; i < 40; ++i) recent += (i > 0 ? ", \"/docs/" : "\"/docs/") + std::to_string(i) + ".json\"";
  test::WriteBytes(test::ConfigFile(), QByteArray::fromStdString("{\"Recent\": {\"List\": [" + recent + "]}}"));
  const test::TElsewhere elsewhere(m_xdg.Root() + "/elsewhere");
  ASSERT_TRUE(QFile::link(elsewhere.Path, QString::fromStdString(UserConfigurationFolder) + ".uploads"));

  auto manager = std::make_shared<TVLAccountManager>();
  TFakeMainForm f({}, {}, nullptr, manager);
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto& request = manager->Manager().CurrentRequest();
        return request && (request->Share().State() == vssFinished || request->Share().State() == vssStoped) &&
               TVLShareRequest::RunningUploads() == 0;
      },
      ChainLimitMs));
  const auto& request = manager->Manager().CurrentRequest();
  ASSERT_EQ(request->Share().State(), vssFinished) << GetErrorKindName(request->Share().Error());
  EXPECT_TRUE(request->File_().Recipe.empty()) << "no copy to compress into";
  EXPECT_EQ(Uploads(*m_standIn, "0A1B2C3D"), 1);
  elsewhere.ExpectUntouched();
}

// The account's hub holds the background preparation (its information never comes); the user
// signs out because of it, picks "Login" and clicks the sign-in picture right away: the
// browser opens with the sign-in request, while the old request would have held the manager
// for as long as the stall limit.
TEST_F(SignInChainEndToEndTest, ASignInClickedRightAfterLogoutFromAHungHubOpensTheBrowser) {
  Control(*m_standIn, "/hub-config?info=hang");
  WriteAccountFile(m_standIn->HttpURL(""), "0A1B2C3D");
  auto manager = std::make_shared<TVLAccountManager>();
  TFakeMainForm f({}, {}, nullptr, manager);
  ASSERT_TRUE(f.Form->SignIn().IsPreparing());
  ASSERT_TRUE(WaitUntil([&] { return InfoRequests(*m_standIn) >= 1; }, ChainLimitMs)) << "the hub holds it";
  f.Desktop->Answers = {mrsYes};
  f.Form->Logout_mi->trigger();
  ASSERT_TRUE(f.Form->Login_mi->isVisible());
  bool opened = false;
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(WelcomeForm);
    WelcomeForm->SignInButtonClick();
    opened = WaitUntil([&] { return !f.Desktop->URLs.empty(); }, 15000);
    if (WelcomeForm) WelcomeForm->close();
  });
  const auto guard = CloseWelcomeLater();
  f.Form->Login_mi->trigger();
  EXPECT_TRUE(opened) << "the click was lost";
  ASSERT_EQ(f.Desktop->URLs.size(), 1u);
  EXPECT_NE(f.Desktop->URLs[0].toString().indexOf("authRequest="), -1);
  EXPECT_EQ(f.Form->SignIn().LoginState(), lsSignInRequest);
  EXPECT_TRUE(manager->IsSignInPending());
  EXPECT_EQ(InfoRequests(*m_standIn), 1) << "the sign-in itself asks no hub";
  Control(*m_standIn, "/hub-config");
}

// "Logout" while the settings upload retries a hub that answers 500: the upload ends there.
// Nothing reaches the hub after "Logout" has been answered, no history record is stored in the
// account just left, and the compressed copy of the settings is removed.
TEST_F(SignInChainEndToEndTest, LogoutEndsAnUploadThatRetries) {
  TNetwork::ConnectTimeoutMs = 10000;
  TNetwork::StallTimeoutSeconds = 30;
  Control(*m_standIn, "/hub-config");
  // The first object stored, the upload's first manifest, answers 500 for minutes.
  Control(*m_standIn, "/hub-fail?nth=1&status=500&count=1000");
  WriteAccountFile(m_standIn->HttpURL(""), "0A1B2C3D");
  test::WriteBytes(test::ConfigFile(), "{\"Settings\": \"" + QByteArray(4000, 'k') + "\"}");
  const auto log = [&] { return test::ParseHubLog(Control(*m_standIn, "/hub-log")); };
  const auto stores = [&] {
    int count = 0;
    for (const test::THubLogEntry& entry : log()) count += entry.Method == "POST" ? 1 : 0;
    return count;
  };
  const auto copies = [] {
    std::error_code error;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(UserConfigurationFolder + ".uploads", error))
      count += entry.path().filename().string().rfind("share-", 0) == 0 ? 1 : 0;
    return count;
  };
  auto manager = std::make_shared<TVLAccountManager>();
  TFakeMainForm f({}, {}, nullptr, manager);
  ASSERT_TRUE(WaitUntil([&] { return stores() >= 3; }, ChainLimitMs)) << "the upload retries";
  ASSERT_EQ(TVLShareRequest::RunningUploads(), 1);
  EXPECT_EQ(copies(), 1) << "the compressed copy of the settings";

  f.Desktop->Answers = {mrsYes};
  f.Form->Logout_mi->trigger();
  ASSERT_TRUE(f.Form->Login_mi->isVisible());
  const int last = log().back().Sequence;
  EXPECT_TRUE(WaitUntil([] { return TVLShareRequest::RunningUploads() == 0; }, 10000))
      << "180 attempts a second apart would take three minutes";
  QTest::qWait(1500);  // longer than the pause between attempts
  for (const test::THubLogEntry& entry : log())
    EXPECT_LE(entry.Sequence, last) << entry.Method << " " << entry.Path << " after the sign-out";
  EXPECT_EQ(Uploads(*m_standIn, "0A1B2C3D"), 0) << "a history record in the account just left";
  EXPECT_EQ(copies(), 0);
  const auto& request = manager->Manager().CurrentRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->Share().State(), vssStoped);
  EXPECT_EQ(manager->Manager().Status(), vlmsReady);
}

TEST_F(SignInChainEndToEndTest, SignInThroughASecondStartAndSyncTheSettings) {
  TOneInstance channel;
  channel.Identifier = OneInstanceIdentifier;  // in this test's own runtime folder
  ASSERT_EQ(channel.Start(), oisServer);
  auto manager = std::make_shared<TVLAccountManager>();
  TFakeMainForm f({}, {}, &channel, manager);
  // Shown first, so the first-run sample has been opened (and the settings saved with it) before
  // the upload reads them.
  f.Form->show();
  ASSERT_TRUE(WaitUntil([&] { return f.Document && !f.Document->Loads.empty(); }));
  Settings->Save();
  ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(Settings->FileName())));
  ASSERT_FALSE(f.Form->IsStorageValid());

  std::string appKey;
  QProcess later;
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(WelcomeForm);
    WelcomeForm->SignInButtonClick();
    ASSERT_EQ(f.Desktop->URLs.size(), 1u);
    const std::string url = f.Desktop->URLs[0].toString().toStdString();
    const size_t at = url.find("authRequest=");
    ASSERT_NE(at, std::string::npos);
    std::map<std::string, std::string> peer;
    try {
      peer = test::RunManagerPeer({"answer", url.substr(at + 12), m_standIn->HttpURL("")});
    } catch (const std::exception& error) {
      FAIL() << error.what();
    }
    appKey = peer["appKey"];
    ASSERT_FALSE(peer["answer"].empty());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    later.setProcessEnvironment(environment);
    later.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    later.start(KV_VIEWER_BINARY, {QString::fromLatin1(SignInURLPrefix) + QString::fromStdString(peer["answer"])});
  });
  const auto guard = CloseWelcomeLater();
  f.Form->Login_mi->trigger();  // the welcome window, until authentication closes it
  EXPECT_FALSE(WelcomeForm);
  ASSERT_TRUE(WaitUntil([&] { return later.state() == QProcess::NotRunning; }, ChainLimitMs));
  EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(later.exitCode(), 0) << "the later start handed over and ended";
  EXPECT_TRUE(f.Form->IsStorageValid());
  EXPECT_TRUE(std::filesystem::exists(UserConfigurationFolder + ".storage"));

  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto& request = manager->Manager().CurrentRequest();
        return f.Form->SignIn().LoginState() == lsReady && request &&
               (request->Share().State() == vssFinished || request->Share().State() == vssStoped) &&
               TVLShareRequest::RunningUploads() == 0;
      },
      ChainLimitMs));
  EXPECT_TRUE(f.Form->Logout_mi->isVisible());
  EXPECT_FALSE(f.Form->Login_mi->isVisible());
  EXPECT_EQ(f.Form->SignIn().LoginErrors(), 0u);
  const auto& request = manager->Manager().CurrentRequest();
  ASSERT_EQ(request->Share().State(), vssFinished) << GetErrorKindName(request->Share().Error());

  int status = -1;
  auto decoded = test::RunInteropScript(
      "share_decode.js", {"share", m_standIn->HttpURL(""), appKey, request->HistoryFileName(), Settings->FileName()},
      status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(decoded["match"], "1");
  EXPECT_EQ(decoded["name"], "Config.json");
}

}  // namespace
}  // namespace kv
