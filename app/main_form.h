#pragma once
// The program's one main window: the menus, the find bar, the two status bars and the document
// view, and everything that opens, closes or reloads a document (command line, first-run
// sample, open dialog, welcome text, drops, recent files, automatic reloading). The account's
// sign-in chain (app/sign_in_chain.h) and the update check (app/update_check.h) are units of
// their own that the window owns and answers through small hosts of callbacks.
// Owns the settings object (Settings while it lives), the directory monitor, the document view,
// the main thread's call gate of its workers, the sign-in chain and the update check.
// Main thread only.

#include <QMainWindow>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <string>

#include "app/account_manager.h"
#include "app/main_form_desktop.h"
#include "app/find_bar.h"
#include "app/main_form_document.h"
#include "app/node_commands.h"
#include "app/settings.h"
#include "app/sign_in_chain.h"
#include "app/status_bars.h"
#include "app/update_check.h"
#include "platform/directory_monitor.h"

class QAction;
class QLabel;
class QMenu;

namespace kv {

class TOneInstance;

class TMainThreadCalls;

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

// The name a file is opened, listed and watched under: absolute and cleaned, made once.
QString CleanFileName(const QString& fileName);
// The settings file's version text: the program's version, empty for 0.0.0.0.
std::string VersionText();

class TMainForm final : public QMainWindow {
  Q_OBJECT

 public:
  // Runs the window's creation: settings loaded and applied, view made, window emptied.
  explicit TMainForm(TMainFormSetup setup);
  // Closes the call gate, frees the sign-in chain (which cuts off and lets go of the manager;
  // running sign-in workers are asked to stop and not waited for), the monitor and the view,
  // then stores the window's placement and frees the settings.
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

  // Parameters handed over by a later start: a list of one sign-in URL goes to the sign-in
  // chain's HandleSignInURL; otherwise each that names an existing file (a further dropped file
  // among them) is opened, as by OpenFile, and the window raised, and anything else is left alone.
  void SingleInstanceOnParamsReceived(const QStringList& params);

  // The account's sign-in chain and the update check, made with the window.
  TSignInChain& SignIn() { return *m_signIn; }
  TUpdateCheck& UpdateCheck() { return *m_updateCheck; }
  // Whether a valid account file exists (the sync icon, the preferences' sign-out button).
  bool IsStorageValid() const;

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
  void Find_miClick();
  void Setting_miClick();
  // View > "Path StatusBar": the path bar follows the item's check.
  void NodePathStatusBar_miClick();
  // Sync > "Login": a sign-in of the user's, begun with an empty error set.
  void Login_miClick();
  void Logout_miClick();
  void ViewOnLoadProgress(int64_t size, int64_t read);
  void ViewOnMoreInfo();

  bool FileChanged() const { return m_fileChanged; }
  bool IsLoading() const { return m_loading; }
  TMainFormDocument* Document() const { return m_view.get(); }
  TDirectoryMonitor* DirectoryMonitor() const { return m_directoryMonitor.get(); }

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
  void CreateSignInChain();
  void CreateUpdateCheck();
  // "Login" or "Logout", as the account file is there or not.
  void ShowAccount(bool signedIn);

  TMainFormSetup m_setup;
  std::shared_ptr<TMainFormDesktop> m_desktop;
  std::unique_ptr<TMainThreadCalls> m_mainThreadCalls;
  std::unique_ptr<TKestovaViewerSettings> m_settings;
  std::unique_ptr<TDirectoryMonitor> m_directoryMonitor;
  std::unique_ptr<TMainFormDocument> m_view;
  TKNodeCommands m_nodeCommands;
  std::unique_ptr<TSignInChain> m_signIn;
  std::unique_ptr<TUpdateCheck> m_updateCheck;
  bool m_ending = false;  // closed or told to terminate: no upload starts, no window comes back
  bool m_fileChanged = false;
  bool m_loading = false;
  bool m_askingReload = false;
  bool m_inRecentClick = false;
  bool m_shown = false;
  std::deque<QString> m_pendingOpens;  // requests made while a load ran, oldest first
};

}  // namespace kv
