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

#include <exception>
#include <string_view>
#include <utility>

#include "app/about_form.h"
#include "app/configuration_folder.h"
#include "app/document_monitor.h"
#include "app/main_menu.h"
#include "app/main_thread_gate.h"
#include "app/one_instance.h"
#include "app/preferences_form.h"
#include "app/theme.h"
#include "app/url_protocol.h"
#include "app/version.h"
#include "app/view_document.h"
#include "app/window_placement.h"
#include "platform/files.h"
#include "sharing/sharing_settings.h"
#include "viewer/qt/document_view.h"
#include "viewer/qt/tree_viewer.h"

// The resources of a static library are linked in only when named.
static void InitMainFormResources() { Q_INIT_RESOURCE(main_form); }

namespace kv {

namespace {

constexpr TColor WelcomeTextColor = 6710886;  // a mid grey
constexpr int WelcomeTextPoints = 13;

QString FromFileSystem(const std::string& name) { return QFile::decodeName(QByteArray::fromStdString(name)); }
std::string ToFileSystem(const QString& name) { return QFile::encodeName(name).toStdString(); }

// A path as a menu item's text: Qt reads a lone '&' there as the mark of the next letter.
QString MenuText(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }
// A path in the window's caption: Qt reads "[*]" there as the mark of a modified window.
QString CaptionText(QString text) { return text.replace(QLatin1String("[*]"), QLatin1String("[*][*]")); }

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

QString CleanFileName(const QString& fileName) {
  if (fileName.isEmpty()) return fileName;
  return QDir::cleanPath(QFileInfo(fileName).absoluteFilePath());
}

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
  // The status bar keeps a plain pointer to the chain. The sign-in workers end on their own;
  // the manager goes with the last of them, cut off from the chain.
  Main_sb->SetSyncStatus(nullptr);
  m_signIn.reset();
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
  BindMainMenus(
      actions, *this, m_nodeCommands, [this](const std::exception& error) { ShowError(QString::fromUtf8(error.what())); },
      this);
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
  CreateSignInChain();
  CreateUpdateCheck();
  m_signIn->Start();
  m_updateCheck->Check();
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
}

void TMainForm::Find_miClick() { Find_pnl->Find_miClick(); }

void TMainForm::NodePathStatusBar_miClick() { NodePath_sb->setVisible(NodePathStatusBar_mi->isChecked()); }

void TMainForm::InitSingleInstance() {
  if (m_setup.OneInstance == nullptr) return;
  (void)RegisterURLProtocol();  // a failure only means sign-in answers cannot come back
  connect(m_setup.OneInstance, &TOneInstance::ParamsReceived, this,
          [this](const QStringList& params) { SingleInstanceOnParamsReceived(params); });
}

void TMainForm::SingleInstanceOnParamsReceived(const QStringList& params) {
  if (params.size() == 1 && m_signIn->HandleSignInURL(params.first())) return;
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
    // A maximized window's normal bounds are the window manager's to restore later, as they are:
    // they fit the screen with the frame it will draw, asked of it now.
    const QMargins frame = window.WindowState == wsMaximized ? ExpectedFrameMargins(*this) : QMargins();
    setGeometry(RestoredGeometry(window, minimumSize(), frame));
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
  // A failed write is not reported and leaves no file; the open then says the file is missing.
  if (resource.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = resource.readAll();
    (void)SaveFileAtomically(QFile::encodeName(sample).toStdString(),
                             std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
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
  if (!fileName.empty()) caption += CaptionText(FromFileSystem(fileName)) + QLatin1String(" - ");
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
    QAction* item = OpenRecent_mi->addAction(MenuText(FromFileSystem(list[i])));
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

void TMainForm::CheckForUpdate_miClick() { m_updateCheck->CheckByUser(); }

void TMainForm::UpdateAvailable_miClick() { m_updateCheck->OpenUpdateURL(); }

void TMainForm::About_miClick() {
  TAboutForm form(this, *m_desktop, QString::fromStdString(VersionText()));
  form.exec();
}

void TMainForm::ShowError(const QString& text) {
  m_desktop->MessageBox(this, QStringLiteral("Error"), text, micError, mbsOK);
}

void TMainForm::CreateSignInChain() {
  TSignInChainHost host;
  host.Window = this;
  host.Desktop = m_desktop.get();
  host.Gate = m_mainThreadCalls->Gate();
  host.ManagerFactory = m_setup.ManagerFactory;
  host.ShowAccount = [this](bool signedIn) { ShowAccount(signedIn); };
  host.RepaintStatus = [this] { Main_sb->update(); };
  host.ShowWindow = [this] {
    show();
    raise();
    activateWindow();
  };
  host.Ending = [this] { return m_ending; };
  m_signIn = std::make_unique<TSignInChain>(std::move(host));
  Main_sb->SetSyncStatus(m_signIn.get());  // the sync icon follows the account file
}

void TMainForm::CreateUpdateCheck() {
  TUpdateCheckHost host;
  host.Window = this;
  host.Desktop = m_desktop.get();
  host.Gate = m_mainThreadCalls->Gate();
  host.Source = m_setup.UpdateSource;
  host.OfferUpdate = [this] { UpdateAvailable_mi->setVisible(true); };
  host.OnEnd = [this] { m_ending = true; };
  m_updateCheck = std::make_unique<TUpdateCheck>(std::move(host));
}

void TMainForm::ShowAccount(bool signedIn) {
  Login_mi->setVisible(!signedIn);
  Logout_mi->setVisible(signedIn);
}

bool TMainForm::IsStorageValid() const { return m_signIn && m_signIn->IsStorageValid(); }

void TMainForm::Login_miClick() { m_signIn->LoginByUser(); }

void TMainForm::Logout_miClick() { m_signIn->Logout(); }

void TMainForm::Setting_miClick() {
  if (Settings == nullptr) return;
  const QPointer<TMainForm> self(this);
  const QPointer<TSettingForm> form = new TSettingForm(
      *Settings, TSettingFormAccount{[this] { return IsStorageValid(); }, [this] { m_signIn->Logout(); }}, this);
  form->exec();
  if (!self) return;  // the window went while the preferences were shown, and took them along
  delete form.data();
  if (m_ending) return;
  m_signIn->SyncSettings();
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
