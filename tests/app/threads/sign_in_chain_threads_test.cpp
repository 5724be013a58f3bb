// The main window's sign-in workers when the window goes while they run: each ends on its own,
// touches nothing that has gone, and lets go of the manager last. And when the user signs out
// while one runs.
#include <gtest/gtest.h>

#include <QTimer>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "app/sign_in_chain.h"
#include "app/theme.h"
#include "app/welcome_form.h"
#include "tests/app/app_test_support.h"
#include "tests/app/main_form_test_support.h"

namespace kv {
namespace {

using test::TFakeMainForm;
using test::TScriptedManager;
using test::WaitUntil;

constexpr int WorkerLimitMs = 60000;  // a guard against a hang, never a measure

class SignInChainThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override { StartTheme(); }
  void TearDown() override { EndTheme(); }

  // A window over a manager that only the window and its workers hold.
  std::unique_ptr<TFakeMainForm> MakeForm(std::shared_ptr<TScriptedManager> manager) {
    m_manager = manager;
    auto f = std::make_unique<TFakeMainForm>(QStringList{}, TUpdateSource{}, nullptr, std::move(manager));
    f->Manager.reset();
    return f;
  }
  // The window goes; then every worker ends and the manager is freed with the last of them.
  void CloseAndWaitForTheWorkers(std::unique_ptr<TFakeMainForm>& f, const std::function<void()>& afterClose = {}) {
    f->Form.reset();
    if (afterClose) afterClose();
    EXPECT_TRUE(WaitUntil([&] { return m_manager.expired() && SignInWorkersRunning() == 0; }, WorkerLimitMs));
    EXPECT_TRUE(f->Desktop->URLs.empty()) << "nothing reached the desktop after the window went";
    EXPECT_TRUE(f->Desktop->Boxes.empty());
  }

  // A window whose worker is held inside Prepare (giving result) with an account at the start,
  // then "Logout" answered Yes; held is the manager, kept by the test until it lets go. Null
  // after a failure.
  std::unique_ptr<TFakeMainForm> SignOutWhilePrepareIsHeld(int32_t result, std::shared_ptr<TScriptedManager>& held) {
    held = std::make_shared<TScriptedManager>(std::vector<int32_t>{result}, true);
    held->HoldPrepare = true;
    auto f = MakeForm(held);
    if (!WaitUntil([&] { return held->Prepares() == 1; }, WorkerLimitMs)) {
      held->HoldPrepare = false;
      return nullptr;
    }
    f->Desktop->Answers = {mrsYes};
    f->Form->Logout_mi->trigger();
    EXPECT_FALSE(f->Form->SignIn().IsPreparing());
    return f;
  }

  test::TTempXDG m_xdg;
  std::weak_ptr<TScriptedManager> m_manager;
};

TEST_F(SignInChainThreadsTest, ClosingDuringARetryingPreparation) {
  auto manager = std::make_shared<TScriptedManager>(std::vector<int32_t>{vekUnavailableProvider}, true);
  TScriptedManager* script = manager.get();
  auto f = MakeForm(std::move(manager));
  ASSERT_TRUE(WaitUntil([&] { return script->Prepares() >= 2; }, WorkerLimitMs));
  CloseAndWaitForTheWorkers(f);
}

// The worker is inside Prepare when the window goes; the sign-in request it then hands out
// finds the window's events cut off.
TEST_F(SignInChainThreadsTest, ClosingWhilePrepareRuns) {
  auto manager = std::make_shared<TScriptedManager>(std::vector<int32_t>{vekNeedAuthentication}, true);
  manager->HoldPrepare = true;
  auto held = manager;  // until the window has gone
  auto f = MakeForm(std::move(manager));
  ASSERT_TRUE(WaitUntil([&] { return held->Prepares() == 1; }, WorkerLimitMs));
  CloseAndWaitForTheWorkers(f, [&] {
    held->HoldPrepare = false;
    held.reset();
  });
}

TEST_F(SignInChainThreadsTest, ClosingDuringAuthentication) {
  auto manager = std::make_shared<TScriptedManager>();
  manager->SignInPending = true;
  manager->HoldAuthenticate = true;
  auto held = manager;
  auto f = MakeForm(std::move(manager));
  f->Form->SingleInstanceOnParamsReceived({"kestovaviewer://signin/?authResponse=t"});
  ASSERT_TRUE(WaitUntil([&] { return held->Responses().size() == 1; }, WorkerLimitMs));
  CloseAndWaitForTheWorkers(f, [&] {
    held->HoldAuthenticate = false;
    held.reset();
  });
}

// "Logout" while the worker is inside Prepare, which then finds no account and hands out a
// sign-in request: the request opens no browser and the worker ends without a report.
TEST_F(SignInChainThreadsTest, SigningOutWhilePrepareRuns) {
  std::shared_ptr<TScriptedManager> held;
  auto f = SignOutWhilePrepareIsHeld(vekNeedAuthentication, held);
  ASSERT_TRUE(f);
  held->HoldPrepare = false;
  EXPECT_TRUE(WaitUntil([] { return SignInWorkersRunning() == 0; }, WorkerLimitMs));
  EXPECT_TRUE(held->SignInPending) << "the request was handed out";
  EXPECT_TRUE(f->Desktop->URLs.empty()) << "and opened nowhere";
  EXPECT_EQ(f->Form->SignIn().LoginErrors(), 0u) << "its result reported nothing";
  held.reset();
  f->Desktop->Boxes.clear();  // the sign-out question
  CloseAndWaitForTheWorkers(f);
}

// "Logout" while the worker is still inside Prepare, then "Login" and a click on the sign-in
// picture: the manager is busy, so the click waits (the window going on meanwhile) and is acted
// on once the old worker is out: the browser opens with the sign-in request. Clicks made while
// one waits open it once: each sign-in request draws a new key and would void the one before.
TEST_F(SignInChainThreadsTest, ASignInClickedWhileTheOldPreparationIsInsideWaitsForIt) {
  for (const int clicks : {1, 3}) {
    SCOPED_TRACE(std::to_string(clicks) + " clicks");
    std::shared_ptr<TScriptedManager> held;
    auto f = SignOutWhilePrepareIsHeld(vekUnavailableProvider, held);
    ASSERT_TRUE(f);
    held->Script({vekNeedAuthentication});  // without an account, a preparation asks for a sign-in
    bool waited = false;
    bool opened = false;
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(WelcomeForm);
      WelcomeForm->SignInButtonClick();
      // Refused for now, and tried again while the window runs its events.
      waited = WaitUntil([&] { return held->RefusedPrepares >= 2; }, WorkerLimitMs) && f->Desktop->URLs.empty();
      for (int click = 1; click < clicks; ++click) WelcomeForm->SignInButtonClick();
      held->HoldPrepare = false;
      opened = WaitUntil([&] { return !f->Desktop->URLs.empty(); }, WorkerLimitMs);
      // Several times the pause between tries: a second request would come meanwhile.
      (void)WaitUntil([&] { return f->Desktop->URLs.size() > 1; }, 200);
      if (WelcomeForm) WelcomeForm->close();
    });
    f->Form->Login_mi->trigger();
    EXPECT_TRUE(waited) << "the click was tried again while the old worker was inside";
    EXPECT_TRUE(opened) << "the click was lost";
    ASSERT_EQ(f->Desktop->URLs.size(), 1u);
    EXPECT_EQ(f->Desktop->URLs[0], QUrl(QString::fromLatin1(TScriptedManager::RequestURL)));
    EXPECT_EQ(f->Form->SignIn().LoginState(), lsSignInRequest);
    EXPECT_TRUE(WaitUntil([] { return SignInWorkersRunning() == 0; }, WorkerLimitMs));
    held.reset();
    f->Desktop->Boxes.clear();  // the sign-out question
    f->Desktop->URLs.clear();
    CloseAndWaitForTheWorkers(f);
  }
}

// A worker's report waits in the main thread's queue when the window goes: it is cancelled.
TEST_F(SignInChainThreadsTest, ClosingWithAReportWaiting) {
  auto manager = std::make_shared<TScriptedManager>(std::vector<int32_t>{vekUnavailableProvider}, true);
  TScriptedManager* script = manager.get();
  auto f = MakeForm(std::move(manager));
  // No events are handled here, so the first result cannot be taken before the window goes.
  while (script->Prepares() == 0) QThread::msleep(1);
  CloseAndWaitForTheWorkers(f);
}

}  // namespace
}  // namespace kv
