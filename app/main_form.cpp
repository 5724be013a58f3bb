#include "app/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include "app/about_form.h"
#include "app/configuration_folder.h"
#include "app/document_monitor.h"
#include "app/main_menu.h"
#include "app/main_thread_calls.h"
#include "app/one_instance.h"
#include "app/preferences_form.h"
#include "app/theme.h"
#include "app/url_protocol.h"
#include "app/version.h"
#include "app/view_document.h"
#include "app/welcome_form.h"
#include "app/window_placement.h"
#include "platform/user_protection.h"
#include "platform/worker_thread.h"
#include "sharing/result_codes.h"
#include "sharing/sharing_settings.h"
#include "viewer/qt/document_view.h"
#include "viewer/qt/tree_viewer.h"

// The resources of a static library are linked in only when named.
static void InitMainFormResources() { Q_INIT_RESOURCE(main_form); }

namespace kv {

namespace {

constexpr TColor WelcomeTextColor = 6710886;  // a mid grey
constexpr int WelcomeTextPoints = 13;

// A failed preparation is tried again after this long, for as long as it takes.
constexpr std::chrono::milliseconds PrepareRetryDelay{1000};
// How often a waiting prepare worker looks at its stop request.
constexpr std::chrono::milliseconds StopPollInterval{20};

std::atomic<int> g_signInWorkers{0};

// The stop request of the preparation running on this thread, while it runs: a sign-in request
// it raises after the user ended it (by signing out) is nobody's.
thread_local const TStopFlag* t_preparationStop = nullptr;

// Marks one sign-in worker alive, in the window's busy flag and in the process's count, from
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

QString FromFileSystem(const std::string& name) { return QFile::decodeName(QByteArray::fromStdString(name)); }
std::string ToFileSystem(const QString& name) { return QFile::encodeName(name).toStdString(); }

// Busy cursor and a disabled main menu for the life of a load, also when it throws.
class TLoadScope {
 public:
  TLoadScope(QMenuBar* menu, bool& loading) : m_menu(menu), m_loading(loading) {
    m_loading = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (QAction* item : m_menu->actions()) item->setEnabled(false);
  }
  ~TLoadScope() {
    for (QAction* item : m_menu->actions()) item->setEnabled(true);
    QApplication::restoreOverrideCursor();
    m_loading = false;
  }
  TLoadScope(const TLoadScope&) = delete;
  TLoadScope& operator=(const TLoadScope&) = delete;

 private:
  QMenuBar* m_menu;
  bool& m_loading;
};

// Gives every item the whole rectangle, as client-aligned controls share their parent.
class TFillLayout final : public QLayout {
 public:
  explicit TFillLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
  ~TFillLayout() override {
    while (QLayoutItem* item = TFillLayout::takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { m_items.append(item); }
  int count() const override { return int(m_items.size()); }
  QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
  QLayoutItem* takeAt(int index) override {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
  }
  QSize sizeHint() const override { return {0, 0}; }
  QSize minimumSize() const override { return {0, 0}; }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    for (QLayoutItem* item : m_items) item->setGeometry(rect);
  }

 private:
  QList<QLayoutItem*> m_items;
};

}  // namespace

QRect RestoredGeometry(const TKestovaViewerWindowSettings& window, QSize minimum) {
  const TWindowBounds stored{window.Left, window.Top, window.Width, window.Height};
  const QScreen* screen = ScreenOfFrame(stored, {});
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return QRect(0, 0, minimum.width(), minimum.height());  // no screen to go by
  // The frame is not known before the window is shown: the client area is fitted here, the
  // frame once the window manager has put it around the window (KeepFrameOnScreen).
  const QRect area = screen->availableGeometry();
  const QRect fitted = FitFrameInArea(stored, {}, minimum, area);
  // Bounds that touch no screen at their clipped size (a monitor since removed) go to the middle.
  const TWindowBounds clipped{stored.Left, stored.Top, fitted.width(), fitted.height()};
  if (ScreenOfFrame(clipped, {}) == nullptr) return CentreFrameInArea(fitted.size(), {}, minimum, area);
  return fitted;
}

QString CleanFileName(const QString& fileName) {
  if (fileName.isEmpty()) return fileName;
  return QDir::cleanPath(QFileInfo(fileName).absoluteFilePath());
}

int SignInWorkersRunning() { return g_signInWorkers.load(); }

bool TAccountSyncStatus::IsStorageValid() const { return m_form.IsStorageValid(); }

bool IsWebURL(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  const QString scheme = parsed.scheme();  // QUrl keeps schemes in lower case
  return parsed.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
         !parsed.host().isEmpty();
}

std::string GetCacheFileName() { return ConfigurationFolder() + ".cache"; }

std::string VersionText() {
  const std::string version = KV_VERSION_TEXT;
  if (KV_VERSION_MAJOR == 0 && KV_VERSION_MINOR == 0 && KV_VERSION_PATCH == 0) return {};
  return version;
}

TMainForm::TMainForm(TMainFormSetup setup) : m_setup(std::move(setup)) {
  InitMainFormResources();
  m_desktop = m_setup.Desktop ? m_setup.Desktop : std::make_shared<TQtMainFormDesktop>();
  m_mainThreadCalls = std::make_unique<TMainThreadCalls>();
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Kestova"));
  resize(950, 711);
  setMinimumSize(400, 400);
  setAcceptDrops(true);
  KeepFrameOnScreen(*this);
  CreateMenus();
  CreateClientArea();
  FormCreate();
}

TMainForm::~TMainForm() {
  // No worker's report may reach a window that is going.
  m_mainThreadCalls->Close();
  m_ending = true;
  // The sign-in workers end on their own; the manager goes with the last of them, cut off
  // from this window.
  m_prepareWorker.RequestStop();
  m_authWorker.RequestStop();
  if (m_manager) m_manager->Unbind();
  m_manager.reset();
  // The monitor first: no change report may reach a window that is going.
  m_directoryMonitor.reset();
  // The bars and commands keep plain pointers to the view.
  Find_pnl->SetView(nullptr);
  Main_sb->SetView(nullptr);
  m_nodeCommands.SetView(nullptr);
  m_view.reset();
  SaveSettings();
  Settings = nullptr;
  m_settings.reset();
}

void TMainForm::CreateMenus() {
  const TMainMenuActions actions = AddMainMenus(*menuBar());
  for (size_t i = 0; i < MainMenuSize; ++i) {
    const TMainMenuEntry& entry = MainMenu[i];
    if (entry.MenuField != nullptr) this->*entry.MenuField = actions[i]->menu();
    if (entry.ActionField != nullptr) this->*entry.ActionField = actions[i];
  }
  NodePathSeparator_mi->setVisible(false);
  NodePathStatusBar_mi->setCheckable(true);
  NodePathStatusBar_mi->setChecked(true);
  NodePathStatusBar_mi->setVisible(false);
  UpdateAvailable_mi->setVisible(false);

  connect(Open_mi, &QAction::triggered, this, [this] { Open_miClick(); });
  connect(Exit_mi, &QAction::triggered, this, [this] { Exit_miClick(); });
  connect(ReleaseNotes_mi, &QAction::triggered, this, [this] { ReleaseNotes_miClick(); });
  connect(ContactUs_mi, &QAction::triggered, this, [this] { ContactUs_miClick(); });
  connect(CheckForUpdate_mi, &QAction::triggered, this, [this] { CheckForUpdate_miClick(); });
  connect(UpdateAvailable_mi, &QAction::triggered, this, [this] { UpdateAvailable_miClick(); });
  connect(About_mi, &QAction::triggered, this, [this] { About_miClick(); });
  connect(Setting_mi, &QAction::triggered, this, [this] { Setting_miClick(); });
  connect(Login_mi, &QAction::triggered, this, [this] { Login_miClick(); });
  connect(Logout_mi, &QAction::triggered, this, [this] { Logout_miClick(); });
}

void TMainForm::CreateClientArea() {
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  Find_pnl = new TKFindBar(central);
  Find_pnl->setVisible(false);
  Find_pnl->InstallShortcuts(this);
  column->addWidget(Find_pnl);

  Client_pnl = new QWidget(central);
  Client_pnl->setObjectName(QStringLiteral("Client_pnl"));
  // Every control fills the client area; the newest (the tree control) lies on top.
  auto* fill = new TFillLayout(Client_pnl);
  Label1 = new QLabel(Client_pnl);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setText(QStringLiteral("Welcome to Kestova JSON viewer\nOpen or drag .json file here"));
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setAutoFillBackground(true);
  Label1->setBackgroundRole(QPalette::Window);
  QPalette palette = Label1->palette();
  palette.setColor(QPalette::WindowText, ToQColor(WelcomeTextColor));
  Label1->setPalette(palette);
  QFont font = Label1->font();
  font.setPointSize(WelcomeTextPoints);
  Label1->setFont(font);
  Label1->installEventFilter(this);
  fill->addWidget(Label1);
  column->addWidget(Client_pnl, 1);

  NodePath_sb = new TKPathStatusBar(central);
  NodePath_sb->setObjectName(QStringLiteral("NodePath_sb"));
  column->addWidget(NodePath_sb);
  Main_sb = new TKMainStatusBar(central);
  Main_sb->setObjectName(QStringLiteral("Main_sb"));
  Main_sb->SetSyncStatus(&m_syncStatus);
  Find_pnl->SetStatusBar(Main_sb);
  column->addWidget(Main_sb);

  setCentralWidget(central);
}

void TMainForm::FormCreate() {
  Find_pnl->CaseSensitivity_tb_m->setVisible(false);
  Find_pnl->Regex_tb_m->setVisible(false);
  m_settings = std::make_unique<TKestovaViewerSettings>();
  Settings = m_settings.get();
  m_directoryMonitor = CreateDocumentMonitor(this);
  m_directoryMonitor->OnDirectoryChange = [this](TDirectoryMonitor& sender, const TDirectoryItemInfo& item) {
    DirectoryMonitorOnDirectoryChange(sender, item);
  };
  LoadSettings();
  m_view = m_setup.DocumentFactory ? m_setup.DocumentFactory(Client_pnl, *m_desktop)
                                    : CreateViewDocument(Client_pnl, *m_desktop);
  m_view->OnLoadProgress = [this](int64_t size, int64_t read) { ViewOnLoadProgress(size, read); };
  m_view->OnMoreInfo = [this] { ViewOnMoreInfo(); };
  BindCommands();
  CloseDocument();
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) ApplicationOnActivate();
  });
  InitSingleInstance();
  CreateManager();
  const bool signedIn = IsStorageValid();
  if (signedIn) Login();
  Login_mi->setVisible(!signedIn);
  Logout_mi->setVisible(signedIn);
  CheckForUpdate();
}

void TMainForm::BindCommands() {
  TKView* view = DocumentView(m_view.get());
  Find_pnl->SetView(view);
  Main_sb->SetView(view);
  if (view != nullptr) {
    view->OnUpdateFind = [this](TKView* sender, bool fake) { Find_pnl->ViewOnUpdateFind(sender, fake); };
  }
  m_nodeCommands.SetView(view);
  m_nodeCommands.SetPathBar(NodePath_sb);
  TKNodeCommands& commands = m_nodeCommands;
  for (const TMainMenuEntry& entry : MainMenu) {
    if (entry.Command == kncCount && entry.Handler == nullptr) continue;  // the window's own
    QAction* item = entry.MenuField != nullptr ? (this->*entry.MenuField)->menuAction() : this->*entry.ActionField;
    if (entry.Command != kncCount) commands.SetItem(entry.Command, item);
    if (entry.Handler == nullptr) continue;
    connect(item, &QAction::triggered, this, [this, &commands, handler = entry.Handler] {
      // Nothing may leave a slot: a failure ends the command with its message.
      try {
        (commands.*handler)();
      } catch (const std::exception& error) {
        ShowError(QString::fromUtf8(error.what()));
      }
    });
  }
  connect(Find_mi, &QAction::triggered, this, [this] { Find_pnl->Find_miClick(); });
  connect(NodePathStatusBar_mi, &QAction::toggled, NodePath_sb, &QWidget::setVisible);
}

void TMainForm::InitSingleInstance() {
  if (m_setup.OneInstance == nullptr) return;
  (void)RegisterURLProtocol();  // a failure only means sign-in answers cannot come back
  connect(m_setup.OneInstance, &TOneInstance::ParamsReceived, this,
          [this](const QStringList& params) { SingleInstanceOnParamsReceived(params); });
}

void TMainForm::SingleInstanceOnParamsReceived(const QStringList& params) {
  if (params.size() == 1 && HandleSignInURL(params.first())) return;
  // A later start or a further dropped file: its files open here, so none is lost.
  bool opened = false;
  for (const QString& param : params) {
    if (IsSignInURL(param, nullptr)) continue;  // the sign-in answer is the account's
    if (param.isEmpty() || !QFileInfo::exists(param)) continue;
    if (!opened) {
      setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
      raise();
      activateWindow();
      opened = true;
    }
    try {
      OpenFile(param);
    } catch (const std::exception& error) {
      ShowError(QString::fromUtf8(error.what()));  // nothing may leave a slot
    }
  }
}

void TMainForm::LoadSettings() {
  const bool loaded = Settings->Load();
  const TKestovaViewerWindowSettings& window = Settings->Window;
  if (loaded) {
    setGeometry(RestoredGeometry(window, minimumSize()));
  } else {
    const QSize size(window.Width, window.Height);
    const QScreen* screen = QGuiApplication::primaryScreen();
    setGeometry(screen != nullptr ? CentreFrameInArea(size, {}, minimumSize(), screen->availableGeometry())
                                  : QRect(QPoint(0, 0), size));
  }
  if (window.WindowState == wsMaximized) setWindowState(windowState() | Qt::WindowMaximized);
  Main_sb->setVisible(Settings->View.StatusBar);
  NodePathStatusBar_mi->setChecked(Settings->View.NodePathStatusBar);
  NodePath_sb->setVisible(Settings->View.NodePathStatusBar);
  UpdateRecentMenu();
}

void TMainForm::SaveSettings() {
  if (Settings == nullptr) return;
  // The same normal rectangle that LoadSettings restores, so an unchanged window writes nothing.
  const QRect bounds = normalGeometry().isValid() ? normalGeometry() : geometry();
  Settings->Version = VersionText();
  TKestovaViewerWindowSettings& window = Settings->Window;
  window.Left = bounds.left();
  window.Top = bounds.top();
  window.Width = bounds.width();
  window.Height = bounds.height();
  const Qt::WindowStates state = windowState();
  window.WindowState = (state & Qt::WindowMinimized) ? wsMinimized
                       : (state & Qt::WindowFullScreen) ? wsFullScreen
                       : (state & Qt::WindowMaximized)  ? wsMaximized
                                                        : wsNormal;
  Settings->Save();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  if (event->isAccepted()) m_ending = true;
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (m_shown) return;
  m_shown = true;
  // After the show has returned, so the window is on screen while the files load.
  QMetaObject::invokeMethod(this, [this] { FormShow(); }, Qt::QueuedConnection);
}

void TMainForm::FormShow() {
  // Something that exists but is no file (a folder, a FIFO) gets the loader's message.
  if (!m_setup.Params.isEmpty() && QFileInfo::exists(m_setup.Params.first())) OpenFile(m_setup.Params.first());
  const QString sample = QString::fromStdString(ConfigurationFolder()) + QLatin1String(SampleFileName);
  if (QFileInfo::exists(sample)) return;
  QFile resource(QStringLiteral(":/kestova/_sample.json"));
  QFile file(sample);
  // A failed write is not reported; the open then says the file is missing.
  if (resource.open(QIODevice::ReadOnly) && file.open(QIODevice::WriteOnly)) {
    const QByteArray bytes = resource.readAll();
    if (file.write(bytes) != bytes.size()) file.remove();
    file.close();
  }
  OpenFile(sample);
}

void TMainForm::OpenFile(const QString& fileName) {
  m_pendingOpens.push_back(fileName);
  if (m_loading) return;  // the running open takes it in turn
  while (!m_pendingOpens.empty()) {
    const QString next = std::move(m_pendingOpens.front());
    m_pendingOpens.pop_front();
    try {
      OpenOneFile(next);
    } catch (const std::exception& error) {
      // The load scope has put back the cursor and the menus; what is left is half a document.
      CloseDocument();
      ShowError(QString::fromUtf8(error.what()));
    }
  }
}

void TMainForm::OpenOneFile(const QString& requested) {
  const QString fileName = CleanFileName(requested);
  // Only what is missing is "not found"; a folder or a FIFO gets the loader's own message.
  if (fileName.isEmpty() || !QFileInfo::exists(fileName)) {
    ShowError(QLatin1String(FileNotFoundMessage));
    return;
  }
  const std::string name = ToFileSystem(fileName);
  CloseDocument();
  bool loaded = false;
  {
    const TLoadScope scope(menuBar(), m_loading);
    // Repaint before the load blocks this thread; user input waits until the load has ended.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    loaded = m_view->LoadFromFile(name);
  }
  if (!loaded) {
    CloseDocument();
    return;
  }
  if (TKView* view = DocumentView(m_view.get()); view != nullptr && view->Viewer() != nullptr) {
    view->Viewer()->OnFocusChanged = [this](TVNode* node) { m_nodeCommands.ViewerOnFocusChanged(node); };
  }
  m_view->FocusFirstNode();
  m_view->SetRowColors(static_cast<TColor>(Settings->Style.ContentEven), static_cast<TColor>(Settings->Style.ContentOdd));
  Settings->Recent.AddFile(name);
  Settings->Save();
  UpdateRecentMenu();

  const QFileInfo info(fileName);
  try {
    m_directoryMonitor->SetDirectory(ToFileSystem(info.absolutePath()));
    m_directoryMonitor->SetFileNameFilter(ToFileSystem(info.fileName()));
    if (Settings->AutoRefresh.Active) m_directoryMonitor->Activate();
  } catch (const TDirectoryMonitorException&) {
    // The folder went away since the load: there is nothing left to watch.
  }

  Find_pnl->setVisible(true);
  Find_pnl->SetTogglesEnabled(true);
  Find_pnl->Find_edt->setEnabled(true);
  m_view->StartMoreInfo();
}

void TMainForm::CloseDocument() {
  Main_sb->Clear();
  m_nodeCommands.ViewerOnFocusChanged(nullptr);
  m_view->Close();
  Find_pnl->ResetFindResult();
  m_directoryMonitor->Deactivate();
  Find_pnl->setVisible(true);
  Find_pnl->SetTogglesEnabled(false);
  m_fileChanged = false;
  // After the view has closed, so an empty window never shows the last file's name.
  UpdateCaption(QString());
}

void TMainForm::UpdateCaption(const QString& progress) {
  QString caption;
  if (!progress.isEmpty()) caption = progress + QLatin1Char(' ');
  const std::string fileName = m_view ? m_view->FileName() : std::string();
  if (!fileName.empty()) caption += FromFileSystem(fileName) + QLatin1String(" - ");
  caption += QLatin1String("Kestova Viewer");
  setWindowTitle(caption);
}

void TMainForm::ViewOnLoadProgress(int64_t size, int64_t read) {
  UpdateCaption(Main_sb->ViewOnLoadProgress(size, read));
  // Repaint while the file is read on this thread; user input waits until the load has ended.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TMainForm::ViewOnMoreInfo() { Main_sb->ViewOnMoreInfo(); }

void TMainForm::FormDropFiles(const QStringList& fileNames) {
  if (fileNames.isEmpty()) return;
  OpenFile(fileNames.first());
  const QString program = QCoreApplication::applicationFilePath();
  for (qsizetype i = 1; i < fileNames.size(); ++i) {
    // One argument per process, never a command line: no name can become an option or a command.
    (void)m_desktop->StartProcess(program, {CleanFileName(fileNames[i])});
  }
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  if (!event->mimeData()->hasUrls()) return;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) {
      event->acceptProposedAction();
      return;
    }
  }
}

void TMainForm::dropEvent(QDropEvent* event) {
  QStringList fileNames;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) fileNames << url.toLocalFile();
  }
  if (fileNames.isEmpty()) return;
  event->acceptProposedAction();
  FormDropFiles(fileNames);
}

void TMainForm::UpdateRecentMenu() {
  if (m_inRecentClick) {
    // Qt cannot delete an action inside its own trigger: rebuild once the click has returned.
    QMetaObject::invokeMethod(this, [this] { UpdateRecentMenu(); }, Qt::QueuedConnection);
    return;
  }
  const std::vector<std::string>& list = Settings->Recent.List;
  OpenRecent_mi->menuAction()->setVisible(!list.empty());
  OpenRecent_mi->clear();
  for (size_t i = list.size(); i-- > 0;) {
    QAction* item = OpenRecent_mi->addAction(FromFileSystem(list[i]));
    item->setData(qulonglong(i));
    connect(item, &QAction::triggered, this, [this, item] { RecentFileClick(item); });
  }
}

void TMainForm::RecentFileClick(QAction* item) {
  const size_t index = item->data().toULongLong();
  if (index >= Settings->Recent.List.size()) return;
  const QString fileName = FromFileSystem(Settings->Recent.List[index]);
  m_inRecentClick = true;
  OpenFile(fileName);
  m_inRecentClick = false;
}

void TMainForm::DirectoryMonitorOnDirectoryChange(TDirectoryMonitor& /*sender*/, const TDirectoryItemInfo& item) {
  // A completed write, or a rename onto the path as editors save; a bare create comes before
  // the content. While the question is shown it already offers the newest content.
  if (item.Action != daModified && item.Action != daRenamedNew) return;
  if (m_askingReload) return;
  const std::string fileName = m_view->FileName();
  if (fileName.empty() || item.FullPath != fileName) return;
  if (!Settings->AutoRefresh.Active) return;
  if (Settings->AutoRefresh.Instant && !m_loading) {
    ReloadChangedFile();
  } else {
    m_fileChanged = true;
  }
}

void TMainForm::ApplicationOnActivate() {
  if (m_fileChanged) ReloadChangedFile();
}

void TMainForm::ReloadChangedFile() {
  if (m_askingReload) return;
  if (m_loading) {
    // The text being scanned must stay; the next activation reloads.
    m_fileChanged = true;
    return;
  }
  const QString findText = Find_pnl->Find_edt->text();
  const QString fileName = FromFileSystem(m_view->FileName());
  if (!fileName.isEmpty()) {
    if (Settings->AutoRefresh.Silent) {
      OpenFile(fileName);
    } else {
      m_askingReload = true;
      const TMessageResult answer =
          m_desktop->MessageBox(this, QLatin1String(ReloadCaption),
                                fileName + QLatin1Char('\n') + QLatin1String(ReloadQuestion) + QLatin1Char('\n') +
                                    QLatin1String("Reload it?"),
                                micQuestion, mbsYesNo);
      m_askingReload = false;
      if (answer == mrsYes) OpenFile(fileName);
    }
  }
  m_fileChanged = false;
  Find_pnl->Find_edt->setText(findText);
}

void TMainForm::Open_miClick() {
  const QString fileName = m_desktop->ExecuteOpenDialog(this, QLatin1String(OpenDialogFilter));
  if (!fileName.isEmpty()) OpenFile(fileName);
}

void TMainForm::Label1Click() { Open_miClick(); }

void TMainForm::Exit_miClick() { close(); }

void TMainForm::ReleaseNotes_miClick() { m_desktop->OpenURL(QUrl(QString::fromStdString(AppURL) + "/release-note")); }

void TMainForm::ContactUs_miClick() { m_desktop->OpenURL(QUrl(QString::fromStdString(AppURL) + "/contact")); }

void TMainForm::CheckForUpdate() {
  const TUpdateSource source = m_setup.UpdateSource ? m_setup.UpdateSource : TUpdateSource(&GetUpdateInformation);
  const TMainThreadGate gate = m_mainThreadCalls->Gate();
  // The worker touches the window only inside runOnMain, which is cancelled once it has gone.
  const auto check = [this, source, gate](TStopFlag& /*stop*/) {
    std::optional<TVLUpdateInformation> got = source();
    if (!got) return;
    auto information = std::make_unique<TVLUpdateInformation>(std::move(*got));
    (void)runOnMain(gate, [this, &information] { ShowUpdateResult(std::move(information)); });
  };
  try {
    TWorkerThread::Start(check);
  } catch (const std::system_error&) {
    // Without a thread there is no check this time; nothing depends on it.
  }
}

void TMainForm::CheckForUpdate_miClick() {
  m_manualUpdateCheck = true;
  CheckForUpdate();
}

void TMainForm::ShowUpdateResult(std::unique_ptr<TVLUpdateInformation> information) {
  if (!information) return;
  m_updateInformation = std::move(information);
  if (m_updateInformation->CurrentVersion <= UpdateNumber) {
    ShowLatestVersion();
  } else if (m_updateInformation->MinVersion <= UpdateNumber) {
    ShowNewVersionAvailable();
  } else {
    ShowVersionOutOfDate();
  }
}

void TMainForm::ShowLatestVersion() {
  if (!m_manualUpdateCheck) return;
  m_manualUpdateCheck = false;
  m_desktop->MessageBox(this, QLatin1String(LatestVersionCaption), QLatin1String(LatestVersionText), micInformation,
                        mbsOK);
}

void TMainForm::ShowNewVersionAvailable() {
  SaveUpdateCache();
  UpdateAvailable_mi->setVisible(true);
  if (!m_manualUpdateCheck) return;
  m_manualUpdateCheck = false;
  const QString text = QLatin1String("Kestova Viewer ") + QString::fromStdString(m_updateInformation->VersionString) +
                       QLatin1String(" is now available. Would you like to get the update right now?");
  if (m_desktop->MessageBox(this, QLatin1String(NewVersionCaption), text, micInformation, mbsYesNo) == mrsYes) {
    OpenUpdateURL();
  }
}

void TMainForm::ShowVersionOutOfDate() {
  SaveUpdateCache();
  // Held here: another check's result may arrive while the box is shown and replace the record.
  const std::string url = m_updateInformation->URL;
  if (m_desktop->MessageBox(this, QLatin1String(OutOfDateCaption), QLatin1String(OutOfDateText), micWarning, mbsOK) ==
          mrsOK &&
      IsWebURL(url)) {
    m_desktop->OpenURL(QUrl(QString::fromStdString(url)));
  }
  m_ending = true;
  m_desktop->Terminate();
}

void TMainForm::UpdateAvailable_miClick() { OpenUpdateURL(); }

void TMainForm::OpenUpdateURL() {
  if (!m_updateInformation || !IsWebURL(m_updateInformation->URL)) return;
  m_desktop->OpenURL(QUrl(QString::fromStdString(m_updateInformation->URL)));
}

void TMainForm::SaveUpdateCache() {
  TVLCache cache;
  cache.UpdateInformation = *m_updateInformation;
  const TUserProtection protection = TUserProtection::ForCurrentUser(GetVendorName(), GetApplicationName());
  // Nothing reads the cache: a failed write changes nothing.
  (void)protection.ProtectToFile(GetCacheFileName(), cache.ToJSON(), CurrentLoginName());
}

void TMainForm::About_miClick() {
  TAboutForm form(this, *m_desktop, QString::fromStdString(VersionText()));
  form.exec();
}

void TMainForm::ShowError(const QString& text) {
  m_desktop->MessageBox(this, QStringLiteral("Error"), text, micError, mbsOK);
}

void TMainForm::CreateManager() {
  m_manager = m_setup.ManagerFactory ? m_setup.ManagerFactory() : std::make_shared<TVLAccountManager>();
  const TMainThreadGate gate = m_mainThreadCalls->Gate();
  m_manager->SetMainThreadCall([gate](const std::function<void()>& call) { return runOnMain(gate, call); });
  // The request may come on a worker: the stage and the browser belong to the main thread, and
  // the gate keeps the call from a window that has gone.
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

bool TMainForm::IsStorageValid() const { return m_manager && m_manager->IsStorageValid(); }

void TMainForm::Login_miClick() {
  SetLoginErrors(0);  // a sign-in the user starts carries nothing of earlier ones
  Login();
}

void TMainForm::AddLoginError(int32_t kind) { m_loginErrors |= 1u << (uint32_t(kind) & 31); }

void TMainForm::ManagerOnSignInRequest(const std::string& request) {
  SetLoginState(lsSignInRequest);
  m_desktop->OpenURL(QUrl(QString::fromStdString(request)));
}

void TMainForm::ManagerOnUploadChange(TVLShareRequest* /*request*/) {}

void TMainForm::Login() {
  if (IsPreparing()) return;
  if (!IsStorageValid()) {
    ShowWelcome();
    return;
  }
  SetLoginState(lsPreparing);
  m_prevPrepareResult = 0;
  StartPrepare();
}

TWorkerHandle TMainForm::StartSignInWorker(const std::shared_ptr<std::atomic<bool>>& busy,
                                           std::function<void(TAccountManager& manager, const TStopFlag& stop)> work) {
  // The worker holds the manager, so it stays while the worker runs even after the window has
  // gone; it reaches the window only through runOnMain, which fails from then on.
  auto body = [mark = std::make_shared<TSignInWorkerMark>(busy), manager = m_manager,
               work = std::move(work)](TStopFlag& stop) mutable {
    const std::shared_ptr<TSignInWorkerMark> alive = std::move(mark);
    const std::shared_ptr<TAccountManager> held = std::move(manager);
    try {
      work(*held, stop);
    } catch (...) {
      // Raised in a synchronized call or by the manager: the worker ends without a word.
    }
  };
  try {
    return TWorkerThread::Start(std::move(body));
  } catch (const std::system_error&) {
    return {};  // without a thread the chain stops here; the user may start it again
  }
}

void TMainForm::StartPrepare() {
  const TMainThreadGate gate = m_mainThreadCalls->Gate();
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

bool TMainForm::PrepareStep(int32_t result) {
  m_prevPrepareResult = m_prepareResult;
  m_prepareResult = result;
  PrepareDone();
  return result != vekNone && result != vekNeedAuthentication;
}

void TMainForm::ShowLoginError(int32_t kind) {
  if (!WelcomeErrorLabel) return;
  WelcomeErrorLabel->setText(QString::fromLatin1(LoginErrorText).arg(kind + 100));
  WelcomeErrorLabel->show();
}

void TMainForm::PrepareDone() {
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

void TMainForm::AfterPrepare() {
  SetLoginState(lsReady);
  Login_mi->setVisible(false);
  Logout_mi->setVisible(true);
  SyncSettings();
}

bool TMainForm::HandleSignInURL(const QString& url) {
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

void TMainForm::StartAuthenticate() {
  SetLoginState(lsAuthenticating);
  if (WelcomeForm) {
    WelcomeForm->SignInButton->setEnabled(false);
    if (WelcomeErrorLabel) {
      WelcomeErrorLabel->setText(QLatin1String(AuthenticatingText));
      WelcomeErrorLabel->show();
    }
  }
  m_prevAuthResult = 0;
  const TMainThreadGate gate = m_mainThreadCalls->Gate();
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

void TMainForm::AuthenticateDone() {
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

void TMainForm::AfterAuthenticate() {
  if (WelcomeForm) WelcomeForm->close();
  Login_mi->setVisible(false);
  Logout_mi->setVisible(true);
  Main_sb->update();
  Login();
}

void TMainForm::WelcomeSignIn() {
  if (IsPreparing()) return;  // the manager is busy; its answer would only be a refusal
  SetLoginErrors(0);  // a sign-in the user starts carries nothing of earlier ones
  // Its result is not looked at: the chain goes on from the sign-in request it raises.
  (void)m_manager->Prepare();
}

void TMainForm::ShowWelcome() {
  if (WelcomeForm) return;  // one is shown already, further down this thread's stack
  SetLoginState(lsWelcome);
  const QPointer<TMainForm> self(this);
  WelcomeForm = new TWelcomeForm([this] { WelcomeSignIn(); }, this);
  WelcomeForm->exec();
  if (!self) return;  // the window went while the welcome window was shown, and took it along
  delete WelcomeForm.data();
  WelcomeForm = nullptr;
  // Closed by the program's end (the window closed, an out-of-date version): nothing follows.
  if (m_ending) return;
  SyncSettings();
  show();
  raise();
  activateWindow();
}

void TMainForm::Logout() {
  if (m_desktop->MessageBox(this, QLatin1String(SignOutCaption), QLatin1String(SignOutQuestion), micQuestion,
                            mbsYesNo) != mrsYes) {
    return;
  }
  // A preparation still retrying ends: it would find no account and ask for a sign-in nobody
  // wants. A worker still inside the manager winds down on its own, no longer counted as
  // preparing, so a sign-in may start beside it (the manager refuses it until the worker is out).
  m_prepareWorker.RequestStop();
  m_preparing = std::make_shared<std::atomic<bool>>(false);
  (void)m_manager->SignOut();
  Login_mi->setVisible(true);
  Logout_mi->setVisible(false);
  Main_sb->update();
}

void TMainForm::SyncSettings() {
  if (m_ending || Settings == nullptr) return;
  // Nothing goes to an account the user has left: the manager stays ready after a sign-out.
  if (!IsStorageValid()) return;
  // Refused unless the manager is ready; a refused request is dropped.
  (void)m_manager->Share(Settings->FileName());
}

void TMainForm::Setting_miClick() {
  if (Settings == nullptr) return;
  const QPointer<TMainForm> self(this);
  const QPointer<TSettingForm> form = new TSettingForm(
      *Settings, TSettingFormAccount{[this] { return IsStorageValid(); }, [this] { Logout(); }}, this);
  form->exec();
  if (!self) return;  // the window went while the preferences were shown, and took them along
  delete form.data();
  if (m_ending) return;
  SyncSettings();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Label1 && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    Label1Click();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace kv
