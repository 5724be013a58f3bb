#pragma once
// The account's sign-in chain: prepares the sharing manager in the background while a valid
// account file exists (a failed preparation is tried again every second), shows the welcome
// window when none does, opens the manager's sign-in request in the browser, takes the sign-in
// answer and checks it in the background, signs out, and offers the settings file for upload
// when the chain is ready and when the welcome or preferences window closes.
// Owned by the main window, which it reaches only through TSignInChainHost. Owns the sharing
// manager, shared with its workers: a worker that outlives the chain keeps the manager until it
// ends, and reaches the main thread only through the window's call gate, closed by then.
// Main thread only; SignInWorkersRunning from any thread.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/account_manager.h"
#include "app/main_thread_gate.h"
#include "app/status_bars.h"
#include "platform/worker_thread.h"

class QWidget;

namespace kv {

class TMainFormDesktop;
class TVLShareRequest;

inline constexpr char AuthenticatingText[] = "Authenticating...";
// Formatted with the error kind + 100.
inline constexpr char LoginErrorText[] = "Sorry, we couldn't log you in. (e%1)";
inline constexpr char SignOutCaption[] = "Sign out";
inline constexpr char SignOutQuestion[] = "Are you sure you want to sign out?";

// The stages of the sign-in chain, as the chain last entered them.
enum TLoginState : int32_t {
  lsNone = 0,
  lsPreparing = 1,
  lsWelcome = 2,        // the welcome window is shown
  lsSignInRequest = 3,  // the sign-in request is open in the browser
  lsAuthenticating = 4,
  lsReady = 5,
};

// The sign-in workers still running in this process. While one lives the libraries' clean-up at
// exit must not run under it. Any thread.
int SignInWorkersRunning();

// What the chain needs of the main window. Every call comes on the main thread.
struct TSignInChainHost {
  QWidget* Window = nullptr;             // the parent of the welcome window and of the question box
  TMainFormDesktop* Desktop = nullptr;   // the boxes and the browser; outlives the chain
  TMainThreadGate Gate;                  // how the workers reach the main thread
  TAccountManagerFactory ManagerFactory;  // none: the sharing manager
  // Signed in: "Login" hidden and "Logout" shown; signed out: the reverse.
  std::function<void(bool signedIn)> ShowAccount;
  std::function<void()> RepaintStatus;  // the status bar's sync icon follows the account file
  std::function<void()> ShowWindow;     // the main window shown again and brought to the front
  std::function<bool()> Ending;         // the program is ending: no upload, no window comes back
};

// The sync icon of the main status bar follows the chain's account file.
class TSignInChain final : public TKSyncStatus {
 public:
  // Makes the manager and binds its events to the chain.
  explicit TSignInChain(TSignInChainHost host);
  // Cuts off and lets go of the manager. Running workers are asked to stop and not waited for.
  ~TSignInChain() override;
  TSignInChain(const TSignInChain&) = delete;
  TSignInChain& operator=(const TSignInChain&) = delete;

  // At the window's creation: with a valid account file the manager is prepared in the
  // background and "Logout" shown; without one "Login" is shown and nothing runs.
  void Start();
  // Prepares the manager in the background when a valid account file exists and shows the
  // welcome window otherwise; ignored while a preparation runs.
  void Login();
  // Sync > "Login": a sign-in of the user's, begun with an empty error set.
  void LoginByUser();
  // Asks, then deletes the account file.
  void Logout();
  bool IsStorageValid() const override;
  // Takes the sign-in answer of a URL with the sign-in prefix (any letter case) and starts the
  // authentication; an answer that no request of ours waits for, or one arriving while another
  // is being checked, is taken and ignored. False for any other text.
  bool HandleSignInURL(const QString& url);
  // Offers the settings file for upload; the manager refuses it unless it is ready. Nothing goes
  // out while the program ends or once the user has signed out.
  void SyncSettings();

  int32_t LoginState() const { return m_loginState; }
  // Bit k is set by a failure of kind k since the last success of a step or the last sign-in
  // the user started; see AddLoginError.
  uint32_t LoginErrors() const { return m_loginErrors; }
  int32_t PrepareResult() const { return m_prepareResult; }
  int32_t AuthResult() const { return m_authResult; }
  // The answer token taken from the last sign-in URL. Secret.
  const std::string& AuthResponse() const { return m_authResponse; }
  bool IsPreparing() const { return m_preparing->load(); }
  bool IsAuthenticating() const { return m_authenticating->load(); }

 private:
  void SetLoginState(int32_t state) { m_loginState = state; }
  void SetLoginErrors(uint32_t errors) { m_loginErrors = errors; }
  void AddLoginError(int32_t kind);
  // Runs work on a one-shot worker holding the manager; busy is set for the worker's life.
  TWorkerHandle StartSignInWorker(const std::shared_ptr<std::atomic<bool>>& busy,
                                  std::function<void(TAccountManager& manager, const TStopFlag& stop)> work);
  void StartPrepare();
  // One attempt's result, handed over by the prepare worker; whether it tries again.
  bool PrepareStep(int32_t result);
  void PrepareDone();
  void AfterPrepare();
  void StartAuthenticate();
  void AuthenticateDone();
  void AfterAuthenticate();
  void ShowLoginError(int32_t kind);
  void ManagerOnSignInRequest(const std::string& request);
  void ManagerOnUploadChange(TVLShareRequest* request);
  // The welcome window's sign-in picture: a preparation on this thread.
  void WelcomeSignIn();
  void ShowWelcome();
  bool Ending() const { return m_host.Ending && m_host.Ending(); }

  TSignInChainHost m_host;
  std::shared_ptr<TAccountManager> m_manager;
  int32_t m_loginState = lsNone;
  uint32_t m_loginErrors = 0;
  int32_t m_prepareResult = 0;
  int32_t m_prevPrepareResult = 0;
  int32_t m_authResult = 0;
  int32_t m_prevAuthResult = 0;
  bool m_signInWaiting = false;  // a sign-in click waits for the manager to be free
  std::string m_authResponse;
  // Set by a worker for its whole life, so a second one is never started beside it. A sign-out
  // gives the chain a fresh preparing flag: the worker it ended no longer counts.
  std::shared_ptr<std::atomic<bool>> m_preparing = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> m_authenticating = std::make_shared<std::atomic<bool>>(false);
  TWorkerHandle m_prepareWorker;
  TWorkerHandle m_authWorker;
};

}  // namespace kv
