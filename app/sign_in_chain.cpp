#include "app/sign_in_chain.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "app/main_form_desktop.h"
#include "app/one_instance.h"
#include "app/settings.h"
#include "app/theme.h"
#include "app/welcome_form.h"
#include "sharing/result_codes.h"

namespace kv {

namespace {

// A failed preparation is tried again after this long, for as long as it takes.
constexpr std::chrono::milliseconds PrepareRetryDelay{1000};
// How often a waiting prepare worker looks at its stop request.
constexpr std::chrono::milliseconds StopPollInterval{20};

std::atomic<int> g_signInWorkers{0};

// The stop request of the preparation running on this thread, while it runs: a sign-in request
// it raises after the user ended it (by signing out) is nobody's.
thread_local const TStopFlag* t_preparationStop = nullptr;

// Marks one sign-in worker alive, in the chain's busy flag and in the process's count, from
// its start until it has let go of what it holds.
class TSignInWorkerMark {
 public:
  explicit TSignInWorkerMark(std::shared_ptr<std::atomic<bool>> busy) : m_busy(std::move(busy)) {
    m_busy->store(true);
    g_signInWorkers.fetch_add(1);
  }
  ~TSignInWorkerMark() {
    m_busy->store(false);
    g_signInWorkers.fetch_sub(1);
  }
  TSignInWorkerMark(const TSignInWorkerMark&) = delete;
  TSignInWorkerMark& operator=(const TSignInWorkerMark&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> m_busy;
};

}  // namespace

int SignInWorkersRunning() { return g_signInWorkers.load(); }

TSignInChain::TSignInChain(TSignInChainHost host) : m_host(std::move(host)) {
  m_manager = m_host.ManagerFactory ? m_host.ManagerFactory() : std::make_shared<TVLAccountManager>();
  const TMainThreadGate gate = m_host.Gate;
  m_manager->SetMainThreadCall([gate](const std::function<void()>& call) { return runOnMain(gate, call); });
  // The request may come on a worker: the stage and the browser belong to the main thread, and
  // the gate keeps the call from a chain that has gone.
  m_manager->Bind(
      [this, gate](const std::string& request) {
        const TStopFlag* stop = t_preparationStop;  // alive while this waits for the main thread
        (void)runOnMain(gate, [this, &request, stop] {
          if (stop != nullptr && stop->Requested()) return;
          try {
            ManagerOnSignInRequest(request);
          } catch (const std::exception&) {
            // The manager's preparation must not fail for the browser: the user may ask again.
          }
        });
      },
      [this](TVLShareRequest* request) { ManagerOnUploadChange(request); });
}

TSignInChain::~TSignInChain() {
  // The workers end on their own; the manager goes with the last of them, cut off from here.
  m_prepareWorker.RequestStop();
  m_authWorker.RequestStop();
  if (m_manager) m_manager->Unbind();
  m_manager.reset();
}

void TSignInChain::Start() {
  const bool signedIn = IsStorageValid();
  if (signedIn) Login();
  m_host.ShowAccount(signedIn);
}

bool TSignInChain::IsStorageValid() const { return m_manager && m_manager->IsStorageValid(); }

void TSignInChain::LoginByUser() {
  SetLoginErrors(0);  // a sign-in the user starts carries nothing of earlier ones
  Login();
}

void TSignInChain::AddLoginError(int32_t kind) { m_loginErrors |= 1u << (uint32_t(kind) & 31); }

void TSignInChain::ManagerOnSignInRequest(const std::string& request) {
  SetLoginState(lsSignInRequest);
  m_host.Desktop->OpenURL(QUrl(QString::fromStdString(request)));
}

void TSignInChain::ManagerOnUploadChange(TVLShareRequest* /*request*/) {}

void TSignInChain::Login() {
  if (IsPreparing()) return;
  if (!IsStorageValid()) {
    ShowWelcome();
    return;
  }
  SetLoginState(lsPreparing);
  m_prevPrepareResult = 0;
  StartPrepare();
}

TWorkerHandle TSignInChain::StartSignInWorker(
    const std::shared_ptr<std::atomic<bool>>& busy,
    std::function<void(TAccountManager& manager, const TStopFlag& stop)> work) {
  // The worker holds the manager, so it stays while the worker runs even after the chain has
  // gone; it reaches the chain only through runOnMain, which fails from then on.
  auto body = [mark = std::make_shared<TSignInWorkerMark>(busy), manager = m_manager,
               work = std::move(work)](TStopFlag& stop) mutable {
    const std::shared_ptr<TSignInWorkerMark> alive = std::move(mark);
    const std::shared_ptr<TAccountManager> held = std::move(manager);
    // What a synchronized call or the manager raises ends the worker without a word, in the
    // worker thread's own catch.
    work(*held, stop);
  };
  try {
    return TWorkerThread::Start(std::move(body));
  } catch (const std::system_error&) {
    return {};  // without a thread the chain stops here; the user may start it again
  }
}

void TSignInChain::StartPrepare() {
  const TMainThreadGate gate = m_host.Gate;
  m_prepareWorker = StartSignInWorker(m_preparing, [this, gate](TAccountManager& manager, const TStopFlag& stop) {
    for (;;) {
      t_preparationStop = &stop;
      const int32_t result = manager.Prepare();
      t_preparationStop = nullptr;
      bool again = false;
      if (stop.Requested() || !runOnMain(gate, [this, result, &again] { again = PrepareStep(result); })) return;
      if (!again) {
        // The manager has handed out a new sign-in request; the browser shows it.
        if (result == vekNeedAuthentication) throw VLException(std::string("Invalid Prepare"));
        return;
      }
      for (auto waited = std::chrono::milliseconds(0); waited < PrepareRetryDelay; waited += StopPollInterval) {
        if (stop.Requested()) return;
        std::this_thread::sleep_for(StopPollInterval);
      }
    }
  });
}

bool TSignInChain::PrepareStep(int32_t result) {
  m_prevPrepareResult = m_prepareResult;
  m_prepareResult = result;
  PrepareDone();
  return result != vekNone && result != vekNeedAuthentication;
}

void TSignInChain::ShowLoginError(int32_t kind) {
  if (!WelcomeErrorLabel) return;
  WelcomeErrorLabel->setText(QString::fromLatin1(LoginErrorText).arg(kind + 100));
  WelcomeErrorLabel->show();
}

void TSignInChain::PrepareDone() {
  if (m_prepareResult != vekNone) {
    if (WelcomeForm) ShowLoginError(m_prepareResult);
    AddLoginError(m_prepareResult);
    return;
  }
  // The account is connected: what failed before it no longer stands in its way.
  SetLoginErrors(0);
  m_prevPrepareResult = 0;
  AfterPrepare();
}

void TSignInChain::AfterPrepare() {
  SetLoginState(lsReady);
  m_host.ShowAccount(true);
  SyncSettings();
}

bool TSignInChain::HandleSignInURL(const QString& url) {
  QString token;
  if (!IsSignInURL(url, &token)) {
    m_authResponse.clear();
    return false;
  }
  // Only an answer to a request of ours is checked, and one at a time: a second check of the
  // same request would fail and stop the chain that the first one completes.
  if (!m_manager->IsSignInPending() || IsAuthenticating()) return true;
  m_authResponse = token.toStdString();
  if (WelcomeForm) {
    // In front of the browser, which has the focus after its redirect. Told to the window
    // system directly: a widget's own flag change hides the window, which ends its modal loop.
    const Qt::WindowFlags flags = WelcomeForm->windowFlags() | Qt::WindowStaysOnTopHint;
    WelcomeForm->overrideWindowFlags(flags);
    if (QWindow* window = WelcomeForm->windowHandle()) window->setFlags(flags);
    WelcomeForm->raise();
  }
  StartAuthenticate();
  return true;
}

void TSignInChain::StartAuthenticate() {
  SetLoginState(lsAuthenticating);
  if (WelcomeForm) {
    WelcomeForm->SignInButton->setEnabled(false);
    if (WelcomeErrorLabel) {
      WelcomeErrorLabel->setText(QLatin1String(AuthenticatingText));
      WelcomeErrorLabel->show();
    }
  }
  m_prevAuthResult = 0;
  const TMainThreadGate gate = m_host.Gate;
  m_authWorker = StartSignInWorker(m_authenticating, [this, gate, response = m_authResponse](
                                                         TAccountManager& manager, const TStopFlag& stop) {
    const int32_t result = manager.Authenticate(response);
    if (stop.Requested()) return;
    (void)runOnMain(gate, [this, result] {
      m_prevAuthResult = m_authResult;
      m_authResult = result;
      AuthenticateDone();
    });
  });
}

void TSignInChain::AuthenticateDone() {
  if (m_authResult != vekNone) {
    AddLoginError(m_authResult);
    if (WelcomeForm) {
      ShowLoginError(m_authResult);
      WelcomeForm->SignInButton->setEnabled(true);
    }
    return;
  }
  // The account file is written: earlier answers that failed no longer count.
  SetLoginErrors(0);
  m_prevAuthResult = 0;
  AfterAuthenticate();
}

void TSignInChain::AfterAuthenticate() {
  if (WelcomeForm) WelcomeForm->close();
  m_host.ShowAccount(true);
  m_host.RepaintStatus();
  Login();
}

void TSignInChain::WelcomeSignIn() {
  if (IsPreparing()) return;  // the manager is busy; its answer would only be a refusal
  if (m_signInWaiting) return;  // an earlier click waits already and goes on for this one
  SetLoginErrors(0);  // a sign-in the user starts carries nothing of earlier ones
  // Its result is not looked at: the chain goes on from the sign-in request it raises.
  int32_t result = vekNone;
  if (m_manager->TryPrepare(result)) return;
  // A call of the session just signed out of is still winding down (its requests are being
  // cancelled): the click waits for it without holding up the window, for as long as the
  // welcome window is there to wait in.
  if (!WelcomeForm) return;
  m_signInWaiting = true;
  QTimer::singleShot(StopPollInterval, WelcomeForm.data(), [this] {
    m_signInWaiting = false;
    WelcomeSignIn();
  });
}

void TSignInChain::ShowWelcome() {
  if (WelcomeForm) return;  // one is shown already, further down this thread's stack
  SetLoginState(lsWelcome);
  // The chain lives as long as the window.
  const QPointer<QWidget> window(m_host.Window);
  WelcomeForm = new TWelcomeForm([this] { WelcomeSignIn(); }, m_host.Window);
  WelcomeForm->exec();
  if (!window) return;  // the window went while the welcome window was shown, and took it and the chain along
  delete WelcomeForm.data();
  WelcomeForm = nullptr;
  m_signInWaiting = false;  // its wait went with the welcome window
  // Closed by the program's end (the window closed, an out-of-date version): nothing follows.
  if (Ending()) return;
  SyncSettings();
  m_host.ShowWindow();
}

void TSignInChain::Logout() {
  if (m_host.Desktop->MessageBox(m_host.Window, QLatin1String(SignOutCaption), QLatin1String(SignOutQuestion),
                                 micQuestion, mbsYesNo) != mrsYes) {
    return;
  }
  // A preparation still retrying ends: it would find no account and ask for a sign-in nobody
  // wants. A worker still inside the manager is no longer counted as preparing, so a sign-in
  // may start beside it; the sign-out cancels what it sends, so it is out within a moment, and
  // a click on the sign-in picture meanwhile waits for it (WelcomeSignIn).
  m_prepareWorker.RequestStop();
  m_preparing = std::make_shared<std::atomic<bool>>(false);
  (void)m_manager->SignOut();
  m_host.ShowAccount(false);
  m_host.RepaintStatus();
}

void TSignInChain::SyncSettings() {
  if (Ending() || Settings == nullptr) return;
  // Nothing goes to an account the user has left: the manager stays ready after a sign-out.
  if (!IsStorageValid()) return;
  // Refused unless the manager is ready; a refused request is dropped.
  (void)m_manager->Share(Settings->FileName());
}

}  // namespace kv
