#pragma once
// The program's one main window: the menus, the find bar, the two status bars and the document
// view, and everything that opens, closes or reloads a document (command line, first-run
// sample, open dialog, welcome text, drops, recent files, automatic reloading), the account's
// sign-in chain and the settings upload.
// Owns the settings object (Settings while it lives), the directory monitor, the document view
// and, shared with its sign-in workers, the sharing manager. Main thread only.

#include <QMainWindow>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <deque>
#include <string>

#include "app/account_manager.h"
#include "app/main_form_desktop.h"
#include "app/find_bar.h"
#include "app/main_form_document.h"
#include "app/node_commands.h"
#include "app/settings.h"
#include "app/status_bars.h"
#include "platform/directory_monitor.h"
#include "platform/worker_thread.h"
#include "sharing/update_information.h"

class QAction;
class QLabel;
class QMenu;

namespace kv {

class TOneInstance;

class TMainThreadCalls;

// Where the update check gets its record; called on a worker thread.
using TUpdateSource = std::function<std::optional<TVLUpdateInformation>()>;

struct TMainFormSetup {
  QStringList Params;                         // the command-line parameters after the program
  std::shared_ptr<TMainFormDesktop> Desktop;  // none: the Qt desktop
  TMainFormDocumentFactory DocumentFactory;   // none: the document view
  TOneInstance* OneInstance = nullptr;        // the channel of later starts; none in tests
  TUpdateSource UpdateSource;                 // none: GetUpdateInformation
  TAccountManagerFactory ManagerFactory;      // none: the sharing manager
};

inline constexpr char SampleFileName[] = "_sample.json";
inline constexpr char OpenDialogFilter[] = "JSON|*.json";
inline constexpr char FileNotFoundMessage[] = "File not found";
inline constexpr char ReloadCaption[] = "Auto Reload";
inline constexpr char ReloadQuestion[] = "This file has been modified by another application";

// The program's own update number, compared with the update record's.
inline constexpr int32_t UpdateNumber = 13;
inline constexpr char LatestVersionCaption[] = "Kestova Viewer update";
inline constexpr char LatestVersionText[] = "You have the latest version of Kestova Viewer.";
inline constexpr char NewVersionCaption[] = "A new version of Kestova Viewer is available";
inline constexpr char OutOfDateCaption[] = "Version is out of date!";
inline constexpr char OutOfDateText[] =
    "Sorry, your version of Kestova Viewer is no longer supported. Please update to the latest version.";

inline constexpr char AuthenticatingText[] = "Authenticating...";
// Formatted with the error kind + 100.
inline constexpr char LoginErrorText[] = "Sorry, we couldn't log you in. (e%1)";
inline constexpr char SignOutCaption[] = "Sign out";
inline constexpr char SignOutQuestion[] = "Are you sure you want to sign out?";

// The stages of the sign-in chain, as the window last entered them.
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

// True for an absolute http or https URL with a host: the only ones an update record may open.
bool IsWebURL(const std::string& url);
// The update cache: the configuration folder followed by ".cache".
std::string GetCacheFileName();

// The name a file is opened, listed and watched under: absolute and cleaned, made once.
QString CleanFileName(const QString& fileName);
// The stored window bounds made safe to show: taken in 64 bits, the size clipped to the
// available area of the screen they touch (not below minimum) and the window moved in, or moved to the middle of the
// primary screen when they touch none (a monitor since removed, or values near the integer
// limits). The frame is fitted once the window is shown.
QRect RestoredGeometry(const TKestovaViewerWindowSettings& window, QSize minimum);
// The settings file's version text: the program's version, empty for 0.0.0.0.
std::string VersionText();

class TMainForm;

// The sync icon follows the account file, as the window's manager tells it.
class TAccountSyncStatus final : public TKSyncStatus {
 public:
  explicit TAccountSyncStatus(const TMainForm& form) : m_form(form) {}
  bool IsStorageValid() const override;

 private:
  const TMainForm& m_form;
};

class TMainForm final : public QMainWindow {
  Q_OBJECT

 public:
  // Runs the window's creation: settings loaded and applied, view made, window emptied.
  explicit TMainForm(TMainFormSetup setup);
  // Cuts off and lets go of the manager, frees the monitor and the view, then stores the
  // window's placement and frees the settings. Running sign-in workers are asked to stop and
  // not waited for.
  ~TMainForm() override;

  // The one entry for opening a document. While a load runs the request waits and runs when
  // it has ended; waiting requests run in turn, so each one reaches the recent list.
  void OpenFile(const QString& fileName);
  void CloseDocument();
  // "<progress> <file> - Kestova Viewer", each part only when present.
  void UpdateCaption(const QString& progress);
  // Opens the first file; each further one goes to a new process of the program.
  void FormDropFiles(const QStringList& fileNames);
  void UpdateRecentMenu();

  // Parameters handed over by a later start: a list of one sign-in URL goes to HandleSignInURL;
  // otherwise each that names an existing file (a further dropped file among them) is opened,
  // as by OpenFile, and the window raised, and anything else is left alone.
  void SingleInstanceOnParamsReceived(const QStringList& params);

  // The account. Login prepares the manager in the background when a valid account file
  // exists and shows the welcome window otherwise; ignored while a preparation runs.
  void Login();
  // Asks, then deletes the account file.
  void Logout();
  bool IsStorageValid() const;
  // Takes the sign-in answer of a URL with the sign-in prefix (any letter case) and starts the
  // authentication; an answer that no request of ours waits for, or one arriving while another
  // is being checked, is taken and ignored. False for any other text.
  bool HandleSignInURL(const QString& url);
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

  // Automatic reloading.
  void DirectoryMonitorOnDirectoryChange(TDirectoryMonitor& sender, const TDirectoryItemInfo& item);
  void ApplicationOnActivate();
  void ReloadChangedFile();

  // Menu and control handlers.
  void Open_miClick();
  void Label1Click();
  void RecentFileClick(QAction* item);
  void Exit_miClick();
  void ReleaseNotes_miClick();
  void ContactUs_miClick();
  void CheckForUpdate_miClick();
  void UpdateAvailable_miClick();
  void About_miClick();
  // Sync > "Login": a sign-in of the user's, begun with an empty error set.
  void Login_miClick();
  void Logout_miClick() { Logout(); }
  void ViewOnLoadProgress(int64_t size, int64_t read);
  void ViewOnMoreInfo();

  bool FileChanged() const { return m_fileChanged; }
  bool IsLoading() const { return m_loading; }
  TMainFormDocument* Document() const { return m_view.get(); }
  TDirectoryMonitor* DirectoryMonitor() const { return m_directoryMonitor.get(); }

  // The update check: a worker fetches the record, the result is shown on the main thread.
  void CheckForUpdate();
  // Takes the record a check received, freeing the previous one, and acts on it.
  void ShowUpdateResult(std::unique_ptr<TVLUpdateInformation> information);
  // The last record received; none before the first.
  const TVLUpdateInformation* UpdateInformation() const { return m_updateInformation.get(); }
  bool ManualUpdateCheck() const { return m_manualUpdateCheck; }

  // Main menu.
  QMenu* File_mi;
  QAction* Open_mi;
  QMenu* OpenRecent_mi;
  QAction* Exit_mi;
  QMenu* Edit_mi;
  QAction* Find_mi;
  QMenu* CopyAll_mi;
  QAction* CopyAllSimple_mi;
  QAction* CopyAllMinified_mi;
  QAction* CopyAllFormated_mi;
  QMenu* CopySelection_mi;
  QAction* CopySelectionName_mi;
  QAction* CopySelectionValue_mi;
  QMenu* CopySelectionValueAs_mi;
  QAction* CopySelectionValueAsSimple_mi;
  QAction* CopySelectionValueAsMinified_mi;
  QAction* CopySelectionValueAsFormatted_mi;
  QMenu* ExportAll_mi;
  QAction* ExportAllSimple_mi;
  QAction* ExportAllMinified_mi;
  QAction* ExportAllFormated_mi;
  QAction* ExportAllXML_mi;
  QMenu* ExportSelection_mi;
  QAction* ExportSelectionSimple_mi;
  QAction* ExportSelectionMinified_mi;
  QAction* ExportSelectionFormated_mi;
  QAction* Setting_mi;
  QMenu* View_mi;
  QAction* CollapseAll_mi;
  QAction* UncollapseAll_mi;
  QAction* CollapseCurrentLevel_mi;
  QAction* UncollapseNextLevel_mi;
  QAction* NodePathSeparator_mi;
  QAction* NodePathStatusBar_mi;
  QMenu* Sync_mi;
  QAction* Login_mi;
  QAction* Logout_mi;
  QMenu* Help_mi;
  QAction* CheckForUpdate_mi;
  QAction* UpdateAvailable_mi;
  QAction* ReleaseNotes_mi;
  QAction* ContactUs_mi;
  QAction* About_mi;

  // The find bar above the client area.
  TKFindBar* Find_pnl;

  // The client area: the welcome text, covered by the tree control once there is one.
  QWidget* Client_pnl;
  QLabel* Label1;

  // Status bars: the path bar above the main bar.
  TKPathStatusBar* NodePath_sb;
  TKMainStatusBar* Main_sb;

  // The copy, export and level commands of the Edit and View menus.
  TKNodeCommands& NodeCommands() { return m_nodeCommands; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateMenus();
  void BindCommands();
  void CreateClientArea();
  void FormCreate();
  void FormShow();
  void LoadSettings();
  void SaveSettings();
  void InitSingleInstance();
  void OpenOneFile(const QString& fileName);
  void ShowError(const QString& text);
  void ShowLatestVersion();
  void ShowNewVersionAvailable();
  void ShowVersionOutOfDate();
  void SaveUpdateCache();
  void OpenUpdateURL();

  void CreateManager();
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
  void SyncSettings();
  void Setting_miClick();

  TMainFormSetup m_setup;
  std::shared_ptr<TMainFormDesktop> m_desktop;
  std::unique_ptr<TMainThreadCalls> m_mainThreadCalls;
  std::unique_ptr<TVLUpdateInformation> m_updateInformation;
  bool m_manualUpdateCheck = false;
  std::unique_ptr<TKestovaViewerSettings> m_settings;
  std::unique_ptr<TDirectoryMonitor> m_directoryMonitor;
  std::unique_ptr<TMainFormDocument> m_view;
  TKNodeCommands m_nodeCommands;
  TAccountSyncStatus m_syncStatus{*this};
  std::shared_ptr<TAccountManager> m_manager;
  int32_t m_loginState = lsNone;
  uint32_t m_loginErrors = 0;
  int32_t m_prepareResult = 0;
  int32_t m_prevPrepareResult = 0;
  int32_t m_authResult = 0;
  int32_t m_prevAuthResult = 0;
  std::string m_authResponse;
  // Set by a worker for its whole life, so a second one is never started beside it. A sign-out
  // gives the window a fresh preparing flag: the worker it ended no longer counts.
  std::shared_ptr<std::atomic<bool>> m_preparing = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> m_authenticating = std::make_shared<std::atomic<bool>>(false);
  TWorkerHandle m_prepareWorker;
  TWorkerHandle m_authWorker;
  bool m_ending = false;  // closed or told to terminate: no upload starts, no window comes back
  bool m_fileChanged = false;
  bool m_loading = false;
  bool m_askingReload = false;
  bool m_inRecentClick = false;
  bool m_shown = false;
  std::deque<QString> m_pendingOpens;  // requests made while a load ran, oldest first
};

}  // namespace kv
