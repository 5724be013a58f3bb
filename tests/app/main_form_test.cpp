/*
 * Drives the main window of the JSON viewer through the TFakeMainForm harness. Its Desktop records
 * open-dialog filters, message boxes, launched processes and opened URLs, and its Document records
 * every load path and a few counters. Each test gets a fresh MainFormTest fixture whose TTempXDG
 * root holds the JSON fixtures and the configuration file. The global Settings object is shared by
 * the form and the tests, so a test can set it and then read back what the form stored. The tests
 * cover the menu layout, successful and failing opens, requests queued while a load runs, the
 * recent-files menu, drops and handed-over parameters, geometry round-trips through the settings
 * file, and the auto-reload decisions fed by the directory monitor.
 */
#include "app/main_form.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "app/main_menu.h"
#include "app/one_instance.h"
#include "app/settings.h"
#include "app/url_protocol.h"
#include "app/version.h"
#include "app/viewer_host.h"
#include "tests/app/main_form_test_support.h"

namespace kv {
namespace {

using test::TFakeMainForm;
using test::TTempXDG;
using test::WaitUntil;
using test::WriteBytes;

// Converts a path to the 8-bit form QFile::encodeName gives. The fake document records loads in
// this std::string form, and the recent list stores entries in it too, so every comparison against
// them goes through here.
std::string Bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Each TEST_F builds its own fixture, so every test has its own m_xdg root and its own files.
class MainFormTest : public ::testing::Test {
 protected:
  // Writes a file under <root>/docs/ and returns the path exactly as built. Tests compare that
  // string against titles, recent entries and load records. The default content is a minimal valid
  // JSON object, so the file opens without error unless the test passes other bytes.
  QString Fixture(const QString& name, const QByteArray& bytes = "{\"a\": 1}") {
    const QString path = m_xdg.Root() + QStringLiteral("/docs/") + name;
    // Creates docs/ and any subfolder given in name before the write.
    QDir().mkpath(QFileInfo(path).absolutePath());
    WriteBytes(path, bytes);
    return path;
  }
  // Roots every fixture path, and test::ConfigFile() and m_xdg.Data point inside it. It lives as
  // long as the test.
  TTempXDG m_xdg;
};

// Checks that the menu bar holds exactly the items in the table below, with these captions and
// shortcuts and this order of top-level menus and separators.
TEST_F(MainFormTest, MenuTableHasTheCaptionsAndShortcuts) {
  TFakeMainForm main;
  TMainForm& form = *main.Form;
  struct TItem {
    QAction* Item;
    const char* Caption;
    const char* Shortcut;
  };
  // Submenus are listed through menuAction(), because that action is what the parent menu holds.
  // An empty Shortcut parses to an empty QKeySequence, meaning no shortcut.
  const TItem items[] = {
      {form.File_mi->menuAction(), "File", ""},
      {form.Open_mi, "Open", "Ctrl+O"},
      {form.OpenRecent_mi->menuAction(), "Open Recent", ""},
      {form.Exit_mi, "Exit", ""},
      {form.Edit_mi->menuAction(), "Edit", ""},
      {form.Find_mi, "Find", "Ctrl+F"},
      {form.CopyAll_mi->menuAction(), "Copy", ""},
      {form.CopyAllSimple_mi, "Default", ""},
      {form.CopyAllMinified_mi, "Minified", ""},
      {form.CopyAllFormated_mi, "Formated", ""},
      {form.CopySelection_mi->menuAction(), "Copy Selection", ""},
      {form.CopySelectionName_mi, "Name", ""},
      {form.CopySelectionValue_mi, "Value", "Ctrl+C"},
      {form.CopySelectionValueAs_mi->menuAction(), "Value as", ""},
      {form.CopySelectionValueAsSimple_mi, "Simple", "Ctrl+C"},
      {form.CopySelectionValueAsMinified_mi, "Minified", "Ctrl+Alt+C"},
      {form.CopySelectionValueAsFormatted_mi, "Formatted", "Ctrl+Shift+C"},
      {form.ExportAll_mi->menuAction(), "Export", ""},
      {form.ExportAllSimple_mi, "Default", ""},
      {form.ExportAllMinified_mi, "Minified", "Ctrl+Alt+S"},
      {form.ExportAllFormated_mi, "Formated", "Ctrl+Shift+S"},
      {form.ExportAllXML_mi, "XML", ""},
      {form.ExportSelection_mi->menuAction(), "Export Selection", ""},
      {form.ExportSelectionSimple_mi, "Default", "Ctrl+E"},
      {form.ExportSelectionMinified_mi, "Minified", "Ctrl+Alt+E"},
      {form.ExportSelectionFormated_mi, "Formated", "Ctrl+Shift+E"},
      {form.Setting_mi, "Preferences", ""},
      {form.View_mi->menuAction(), "View", ""},
      {form.CollapseAll_mi, "Collapse All", "Alt+0"},
      {form.UncollapseAll_mi, "Uncollapse All", "Alt+Shift+1"},
      {form.CollapseCurrentLevel_mi, "Collapse Current Level", "Alt+2"},
      {form.UncollapseNextLevel_mi, "Uncollapse Next Level", "Alt+Shift+2"},
      {form.NodePathStatusBar_mi, "Path StatusBar", ""},
      {form.Sync_mi->menuAction(), "Sync", ""},
      {form.Login_mi, "Login", ""},
      {form.Logout_mi, "Logout", ""},
      {form.Help_mi->menuAction(), "Help", ""},
      {form.CheckForUpdate_mi, "Check For Update", ""},
      {form.UpdateAvailable_mi, "Update Available", ""},
      {form.ReleaseNotes_mi, "Release notes", ""},
      {form.ContactUs_mi, "Contact us", ""},
      {form.About_mi, "About", ""},
  };
  for (const TItem& item : items) {
    EXPECT_EQ(item.Item->text(), QString::fromUtf8(item.Caption));
    // PortableText makes "Ctrl+O" parse the same on every platform. The caption is streamed out so
    // a failure names its item.
    EXPECT_EQ(item.Item->shortcut(), QKeySequence(QString::fromUtf8(item.Shortcut), QKeySequence::PortableText))
        << item.Caption;
  }
  // The menus hold no item beyond those listed here.
  QList<QAction*> shown = form.menuBar()->actions();
  // Walks the whole menu tree breadth-first. An index loop is used because submenu actions are
  // appended to shown during the loop, and a range-for over a growing QList would be left with
  // invalid iterators.
  for (qsizetype i = 0; i < shown.size(); ++i) {
    QAction* action = shown[i];
    // Separators are not in the table, so they are skipped rather than reported as extra items.
    if (action->isSeparator()) continue;
    EXPECT_TRUE(std::any_of(std::begin(items), std::end(items), [action](const TItem& item) { return item.Item == action; }))
        << action->text().toStdString();
    if (action->menu() != nullptr) shown += action->menu()->actions();
  }
  // Top-level order, and the separators where the table has them.
  QStringList top;
  // Only the top-level texts are collected here; the first five entries of the table give the
  // expected order.
  for (QAction* item : form.menuBar()->actions()) top << item->text();
  EXPECT_EQ(top, QStringList({"File", "Edit", "View", "Sync", "Help"}));
  QStringList file;
  // "-" marks a separator, so each expected list encodes where the separators sit between groups.
  for (QAction* item : form.File_mi->actions()) file << (item->isSeparator() ? QStringLiteral("-") : item->text());
  EXPECT_EQ(file, QStringList({"Open", "Open Recent", "-", "Exit"}));
  QStringList edit;
  for (QAction* item : form.Edit_mi->actions()) edit << (item->isSeparator() ? QStringLiteral("-") : item->text());
  EXPECT_EQ(edit, QStringList({"Find", "-", "Copy", "Copy Selection", "-", "Export", "Export Selection", "-",
                               "Preferences"}));
  // The path status bar item starts checked, yet both it and its separator are hidden from the
  // menu.
  EXPECT_TRUE(form.NodePathStatusBar_mi->isChecked());
  EXPECT_FALSE(form.NodePathStatusBar_mi->isVisible());
  EXPECT_FALSE(form.NodePathSeparator_mi->isVisible());
  // Exactly one of Login and Logout is shown, whichever state the sign-in starts in.
  EXPECT_NE(form.Login_mi->isVisible(), form.Logout_mi->isVisible());
}

// An item the table gives no handler would sit in the menu and do nothing.
TEST(MainMenuTable, EveryItemRunsSomething) {
  // Walks the static MainMenu table itself rather than the built menus. Entries whose Kind is not
  // mmkItem are skipped.
  for (const TMainMenuEntry& entry : MainMenu) {
    if (entry.Kind != mmkItem) continue;
    // Together with the next check, this demands exactly one handler per item, so an item with
    // both handlers fails as well.
    EXPECT_TRUE(entry.Handler != nullptr || entry.WindowHandler != nullptr) << entry.Name;
    EXPECT_FALSE(entry.Handler != nullptr && entry.WindowHandler != nullptr) << entry.Name;
  }
}

// Shows that the check state of the menu item drives whether the path status bar is hidden.
TEST_F(MainFormTest, PathStatusBarItemShowsAndHidesThePathBar) {
  TFakeMainForm main;
  TMainForm& form = *main.Form;
  ASSERT_TRUE(form.NodePathStatusBar_mi->isChecked());
  ASSERT_FALSE(form.NodePath_sb->isHidden());
  // trigger() flips the checkable action, so the bar hides with it.
  form.NodePathStatusBar_mi->trigger();
  EXPECT_FALSE(form.NodePathStatusBar_mi->isChecked());
  EXPECT_TRUE(form.NodePath_sb->isHidden());
  form.NodePathStatusBar_mi->setChecked(true);  // set, not triggered: the bar follows too
  EXPECT_FALSE(form.NodePath_sb->isHidden());
}

// Checks the look of a window with no document, and the open path reached by clicking the welcome
// label.
TEST_F(MainFormTest, AnEmptyWindowShowsTheWelcomeText) {
  TFakeMainForm main;
  TMainForm& form = *main.Form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Kestova Viewer"));
  EXPECT_EQ(form.Label1->text(), QStringLiteral("Welcome to Kestova JSON viewer\nOpen or drag .json file here"));
  EXPECT_EQ(form.Label1->alignment(), Qt::AlignCenter);
  EXPECT_EQ(form.Label1->font().pointSize(), 13);
  EXPECT_EQ(form.Label1->palette().color(QPalette::WindowText), QColor(0x66, 0x66, 0x66));
  EXPECT_EQ(form.minimumSize(), QSize(400, 400));
  EXPECT_TRUE(form.acceptDrops());
  EXPECT_FALSE(form.Find_pnl->isHidden());
  // With nothing loaded the find toggles are disabled, and the hidden _m variants and the JSONPath
  // button stay hidden.
  EXPECT_FALSE(form.Find_pnl->Regex_tb->isEnabled());
  EXPECT_FALSE(form.Find_pnl->CaseSensitivity_tb->isEnabled());
  EXPECT_TRUE(form.Find_pnl->Regex_tb_m->isHidden());
  EXPECT_TRUE(form.Find_pnl->CaseSensitivity_tb_m->isHidden());
  EXPECT_TRUE(form.Find_pnl->JSONPath_tb->isHidden());
  EXPECT_FALSE(form.OpenRecent_mi->menuAction()->isVisible());  // no recent files yet

  // Clicking the welcome text runs the open dialog with the JSON filter.
  const QString file = Fixture(QStringLiteral("a.json"));
  // DialogAnswer is what the fake open dialog returns; an empty answer stands for a cancelled
  // dialog.
  main.Desktop->DialogAnswer = file;
  // A full click is sent to the label: a press, then a release at the same point with no buttons
  // left held.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, {});
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(form.Label1, &press);
  QApplication::sendEvent(form.Label1, &release);
  // The filter arrives as a single "name|pattern" string.
  EXPECT_EQ(main.Desktop->DialogFilters, QStringList({"JSON|*.json"}));
  ASSERT_EQ(main.Document->Loads.size(), 1u);
  EXPECT_EQ(main.Document->Loads[0], Bytes(file));

  // A cancelled dialog opens nothing.
  main.Desktop->DialogAnswer.clear();
  // Open_mi goes through the same dialog. With the answer cleared nothing is loaded, so the count
  // stays at 1.
  form.Open_mi->trigger();
  EXPECT_EQ(main.Document->Loads.size(), 1u);
}

// Follows one successful open into every place it shows: loads, title, colours, recent list, saved
// settings, the directory monitor and the find panel. It then checks how a missing file, a folder
// and a repeat open differ.
TEST_F(MainFormTest, AValidFileIsOpenedShownListedAndWatched) {
  const QString file = Fixture(QStringLiteral("a.json"));
  TFakeMainForm main;
  TMainForm& form = *main.Form;
  // A relative, uncleaned name is made absolute once and used everywhere.
  QDir::setCurrent(m_xdg.Root());
  form.OpenFile(QStringLiteral("docs/./x/../a.json"));
  const std::string name = Bytes(file);
  ASSERT_EQ(main.Document->Loads, std::vector<std::string>({name}));
  EXPECT_EQ(form.windowTitle(), file + QStringLiteral(" - Kestova Viewer"));
  // FirstNodeFocused and MoreInfoStarts count calls on the fake document; one open gives one of
  // each.
  EXPECT_EQ(main.Document->FirstNodeFocused, 1);
  EXPECT_EQ(main.Document->MoreInfoStarts, 1);
  // Even rows get no colour and odd rows get the fixed value from the default style settings.
  EXPECT_EQ(main.Document->EvenColor, TColor(TKestovaViewerStyleSettings::NoColor));
  EXPECT_EQ(main.Document->OddColor, TColor(16448250));
  EXPECT_EQ(Settings->Recent.List, std::vector<std::string>({name}));
  EXPECT_TRUE(QFileInfo::exists(test::ConfigFile()));  // saved after the open
  // The monitor watches the parent folder filtered on the bare file name, not the file itself.
  // That lets it see a replacement made by renaming onto the name.
  EXPECT_EQ(form.DirectoryMonitor()->Directory(), Bytes(m_xdg.Root() + QStringLiteral("/docs")));
  EXPECT_EQ(form.DirectoryMonitor()->FileNameFilter(), "a.json");
  EXPECT_TRUE(form.DirectoryMonitor()->IsActive());
  EXPECT_TRUE(form.Find_pnl->Regex_tb->isEnabled());
  EXPECT_TRUE(form.Find_pnl->CaseSensitivity_tb->isEnabled());
  EXPECT_TRUE(form.Find_pnl->Find_edt->isEnabled());
  ASSERT_EQ(form.OpenRecent_mi->actions().size(), 1);
  EXPECT_EQ(form.OpenRecent_mi->actions()[0]->text(), file);
  EXPECT_TRUE(main.Desktop->Boxes.empty());

  // A missing file gives the box and leaves the open document alone.
  form.OpenFile(m_xdg.Root() + QStringLiteral("/docs/missing.json"));
  ASSERT_EQ(main.Desktop->Boxes.size(), 1u);
  EXPECT_EQ(main.Desktop->Boxes[0].Caption, QStringLiteral("Error"));
  EXPECT_EQ(main.Desktop->Boxes[0].Text, QStringLiteral("File not found"));
  EXPECT_EQ(main.Desktop->Boxes[0].Icon, micError);
  EXPECT_EQ(main.Desktop->Boxes[0].Buttons, mbsOK);
  EXPECT_TRUE(main.Document->IsOpen());
  EXPECT_EQ(form.windowTitle(), file + QStringLiteral(" - Kestova Viewer"));
  EXPECT_TRUE(form.DirectoryMonitor()->IsActive());
  // A folder exists: it is the loader that refuses it, with its own message.
  form.OpenFile(m_xdg.Root());
  EXPECT_EQ(main.Desktop->Boxes.size(), 2u);
  EXPECT_EQ(main.Document->Loads.size(), 2u);
  EXPECT_FALSE(main.Document->IsOpen());

  // Opening the open file again reloads it.
  form.OpenFile(file);
  form.OpenFile(file);
  EXPECT_EQ(main.Document->Loads.size(), 4u);
  EXPECT_EQ(Settings->Recent.List.size(), 1u);
}

// A failed parse closes the document that was open before it. The title resets, watching stops,
// the find toggles are disabled again, and the recent list keeps only the good file.
TEST_F(MainFormTest, AnInvalidFileLeavesAnEmptyWindow) {
  const QString good = Fixture(QStringLiteral("good.json"));
  const QString bad = Fixture(QStringLiteral("bad.json"), "not json");
  TFakeMainForm main;
  TMainForm& form = *main.Form;
  form.OpenFile(good);
  form.OpenFile(bad);
  ASSERT_EQ(main.Desktop->Boxes.size(), 1u);
  EXPECT_EQ(main.Desktop->Boxes[0].Text, QStringLiteral("File is not a valid JSON"));
  EXPECT_FALSE(main.Document->IsOpen());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Kestova Viewer"));
  EXPECT_FALSE(form.DirectoryMonitor()->IsActive());
  EXPECT_FALSE(form.Find_pnl->Regex_tb->isEnabled());
  EXPECT_EQ(Settings->Recent.List, std::vector<std::string>({Bytes(good)}));
  // MoreInfoStarts stays at 1, from the good file alone, so the failed load starts nothing.
  EXPECT_EQ(main.Document->MoreInfoStarts, 1);
}

// WhileLoading runs inside the fake load, so its checks see the window mid-load.
TEST_F(MainFormTest, TheMenusAreDisabledAndOpensWaitWhileALoadRuns) {
  const QString a = Fixture(QStringLiteral("a.json"));
  const QString b = Fixture(QStringLiteral("b.json"));
  const QString c = Fixture(QStringLiteral("c.json"));
  TFakeMainForm main;
  TMainForm& form = *main.Form;
  bool checked = false;
  main.Document->WhileLoading = [&] {
    if (checked) return;  // only during the first load
    // Every top-level menu is disabled and an override cursor is set for as long as the load runs.
    for (QAction* item : form.menuBar()->actions()) EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(form.IsLoading());
    // Requests made meanwhile wait and run in turn. A reload only marks the file changed.
    form.OpenFile(b);
    form.OpenFile(c);
    form.ReloadChangedFile();
    // Still one load: the opens requested inside the hook are not started re-entrantly, only after
    // the running load returns.
    EXPECT_EQ(main.Document->Loads.size(), 1u);
    checked = true;
  };
  form.OpenFile(a);
  EXPECT_TRUE(checked);
  // b and c ran in request order once a finished. ReloadChangedFile added no fourth load, because
  // it only marks the file as changed.
  EXPECT_EQ(main.Document->Loads, std::vector<std::string>({Bytes(a), Bytes(b), Bytes(c)}));
  for (QAction* item : form.menuBar()->actions()) EXPECT_TRUE(item->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // The stored recent list keeps the newest entry last; the menu shows the reverse.
  EXPECT_EQ(Settings->Recent.List, std::vector<std::string>({Bytes(a), Bytes(b), Bytes(c)}));
  // The caption carried the progress while the load ran.
  EXPECT_EQ(form.windowTitle(), c + QStringLiteral(" - Kestova Viewer"));
}

// An exception thrown from inside the load must still undo every piece of loading state. The
// exception's message becomes the box text, and the window falls back to empty.
TEST_F(MainFormTest, AFailingLoadRestoresTheCursorAndTheMenus) {
  const QString a = Fixture(QStringLiteral("a.json"));
  TFakeMainForm main;
  TMainForm& form = *main.Form;
  // TKException is thrown in the middle of the fake load, where the override cursor and the
  // disabled menus are already in place.
  main.Document->WhileLoading = [] { throw TKException("Out of memory"); };
  form.OpenFile(a);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  for (QAction* item : form.menuBar()->actions()) EXPECT_TRUE(item->isEnabled());
  ASSERT_EQ(main.Desktop->Boxes.size(), 1u);
  EXPECT_EQ(main.Desktop->Boxes[0].Text, QStringLiteral("Out of memory"));
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Kestova Viewer"));
  EXPECT_FALSE(form.IsLoading());
}

TEST_F(MainFormTest, TheRecentMenuListsNewestFirstWithinTheLimit) {
  const QString a = Fixture(QStringLiteral("a.json"));
  const QString b = Fixture(QStringLiteral("b.json"));
  const QString c = Fixture(QStringLiteral("c.json"));
  TFakeMainForm main;
  TMainForm& form = *main.Form;
  form.OpenFile(a);
  form.OpenFile(b);
  form.OpenFile(a);
  // Reopening a moves it to the end instead of adding it twice: a, b, a stores b, a.
  EXPECT_EQ(Settings->Recent.List, std::vector<std::string>({Bytes(b), Bytes(a)}));
  QStringList shown;
  for (QAction* item : form.OpenRecent_mi->actions()) shown << item->text();
  // The menu lists newest first, which reverses the stored order.
  EXPECT_EQ(shown, QStringList({a, b}));
  EXPECT_TRUE(form.OpenRecent_mi->menuAction()->isVisible());

  // With the limit at 2, adding c to b, a gives b, a, c, and the oldest entry b is dropped from
  // the front, leaving a, c.
  Settings->Recent.SetLimit(2);
  form.OpenFile(c);
  EXPECT_EQ(Settings->Recent.List, std::vector<std::string>({Bytes(a), Bytes(c)}));

  // A recent entry opens its file; the menu is rebuilt once the click has returned, so the
  // clicked item lives until then.
  QPointer<QAction> clicked = form.OpenRecent_mi->actions()[1];
  ASSERT_EQ(clicked->text(), a);
  // trigger() loads synchronously, yet the item still exists afterwards. processEvents then runs
  // the deferred rebuild, and the reopened a moves to the front of the menu.
  clicked->trigger();
  EXPECT_EQ(main.Document->Loads.back(), Bytes(a));
  EXPECT_FALSE(clicked.isNull());
  QCoreApplication::processEvents();
  shown.clear();
  for (QAction* item : form.OpenRecent_mi->actions()) shown << item->text();
  EXPECT_EQ(shown, QStringList({a, c}));
}

// Regression: "amp&.json" showed in File > Open Recent as "amp.json", its "." underlined.
TEST_F(MainFormTest, NamesWithMarkupCharactersShowAsTheyAreInTheRecentMenuAndCaption) {
  // '&' is the mnemonic marker in Qt action text, and "[*]" is the modified-placeholder that
  // QWidget::setWindowTitle replaces. Each name mixes one or both, including doubled and leading
  // forms.
  const QString names[] = {QStringLiteral("amp&.json"), QStringLiteral("&&a & b&&.json"),
                           QStringLiteral("&lead.json"), QStringLiteral("star[*].json"),
                           QStringLiteral("[*][*]x.json")};
  QStringList paths;
  for (const QString& name : names) paths << Fixture(name);
  TFakeMainForm main;
  TMainForm& form = *main.Form;
  // winId() gives the form a native window, so windowHandle() is not null and its title is what
  // the platform receives after Qt has handled "[*]".
  form.winId();  // a window of its own, whose caption the window system shows
  for (const QString& path : paths) {
    SCOPED_TRACE(path.toStdString());
    form.OpenFile(path);
    // The caption as the window system gets it.
    EXPECT_EQ(form.windowHandle()->title().toStdString(), (path + QStringLiteral(" - Kestova Viewer")).toStdString());
  }
  const QList<QAction*> items = form.OpenRecent_mi->actions();
  ASSERT_EQ(items.size(), qsizetype(std::size(names)));
  for (qsizetype i = 0; i < items.size(); ++i) {
    // The menu lists newest first, so item i belongs to the path opened i-th from last.
    const QString& path = paths[paths.size() - 1 - i];
    SCOPED_TRACE(path.toStdString());
    // The stored text has every '&' doubled, so "amp&.json" becomes "amp&&.json". iconText()
    // undoes the escaping and gives the original name back.
    QString doubled = path;
    doubled.replace(QLatin1Char('&'), QLatin1String("&&"));
    EXPECT_EQ(items[i]->text().toStdString(), doubled.toStdString());
    // What the menu shows: the whole name, no letter marked.
    EXPECT_EQ(items[i]->iconText().toStdString(), path.toStdString());
    // No mnemonic key can be derived from the escaped text, so no letter gets underlined.
    EXPECT_TRUE(QKeySequence::mnemonic(items[i]->text()).isEmpty());
  }
  // Each item still opens its own file.
  for (const QString& path : paths) {
    SCOPED_TRACE(path.toStdString());
    // The menu is rebuilt after every open.
    const QList<QAction*> now = form.OpenRecent_mi->actions();
    // The lookup matches on iconText because text() holds the escaped form. It is repeated each
    // time because every open rebuilds the menu.
    const auto item = std::find_if(now.begin(), now.end(), [&](QAction* a) { return a->iconText() == path; });
    ASSERT_NE(item, now.end());
    (*item)->trigger();
    EXPECT_EQ(main.Document->Loads.back(), Bytes(path));
    // Lets the deferred rebuild run before the next lookup, so that lookup never searches a stale
    // list.
    QCoreApplication::processEvents();
  }
}

// The second and third names hold a space, a leading dash and a semicolon; each must reach its new
// process as a single argument.
TEST_F(MainFormTest, DroppingThreeFilesOpensTheFirstAndStartsTwoProcesses) {
  const QString a = Fixture(QStringLiteral("a.json"));
  const QString b = Fixture(QStringLiteral("b b.json"));
  const QString c = Fixture(QStringLiteral("-c;rm.json"));
  TFakeMainForm main;
  TMainForm& form = *main.Form;
  // The mime data is created here and deleted only after both events have used it, because the
  // events do not delete it.
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(c)});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, {});
  QApplication::sendEvent(&form, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, {});
  QApplication::sendEvent(&form, &drop);
  delete data;
  // Only the first dropped file loads in this window. Each of the others starts the same
  // executable with that path as its only argument, in drop order.
  EXPECT_EQ(main.Document->Loads, std::vector<std::string>({Bytes(a)}));
  ASSERT_EQ(main.Desktop->Processes.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(main.Desktop->Processes[i].first, QCoreApplication::applicationFilePath());
    EXPECT_EQ(main.Desktop->Processes[i].second, QStringList({i == 0 ? b : c}));
  }
  // Relative names reach the new processes absolute.
  QDir::setCurrent(m_xdg.Root() + QStringLiteral("/docs"));
  // FormDropFiles takes plain names. The current folder is docs, so the second relative name
  // reaches the process as the absolute b that Fixture built.
  form.FormDropFiles({QStringLiteral("a.json"), QStringLiteral("b b.json")});
  ASSERT_EQ(main.Desktop->Processes.size(), 3u);
  EXPECT_EQ(main.Desktop->Processes[2].second, QStringList({b}));
}

TEST_F(MainFormTest, HandedOverFilesOpenInTurnAndNoneIsLost) {
  const QString a = Fixture(QStringLiteral("a.json"));
  const QString b = Fixture(QStringLiteral("b.json"));
  const QString c = Fixture(QStringLiteral("c.json"));
  const QString d = Fixture(QStringLiteral("d.json"));
  TFakeMainForm main;
  TMainForm& form = *main.Form;
  // Of the four parameters only a is an existing file: a missing path, a URL-scheme string and an
  // empty string are passed over without any box.
  form.SingleInstanceOnParamsReceived({m_xdg.Root() + QStringLiteral("/missing.json"), a,
                                       QStringLiteral("KESTOVAVIEWER://signin/?authResponse=x"), QString()});
  EXPECT_EQ(main.Document->Loads, std::vector<std::string>({Bytes(a)}));
  EXPECT_TRUE(main.Desktop->Boxes.empty());  // what is not an existing file is passed over
  // A burst that arrives while a load runs: every file is opened in turn, the last one stays.
  bool burst = false;
  main.Document->WhileLoading = [&] {
    // std::exchange returns the old value and sets the flag, so the hook acts only during the
    // first load it sees, the load of b.
    if (std::exchange(burst, true)) return;
    // c and d arrive while b is loading; they are queued and then opened in order, so the last
    // one, d, ends up in the title.
    form.SingleInstanceOnParamsReceived({c});
    form.SingleInstanceOnParamsReceived({d});
  };
  form.SingleInstanceOnParamsReceived({b});
  EXPECT_EQ(main.Document->Loads, std::vector<std::string>({Bytes(a), Bytes(b), Bytes(c), Bytes(d)}));
  EXPECT_EQ(Settings->Recent.List, std::vector<std::string>({Bytes(a), Bytes(b), Bytes(c), Bytes(d)}));
  EXPECT_EQ(form.windowTitle(), d + QStringLiteral(" - Kestova Viewer"));
}

TEST_F(MainFormTest, StoredGeometryIsKeptOnTheScreen) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();
  // The rectangle of the given size centred in the available area, used wherever a stored position
  // cannot be kept.
  const auto centred = [&](int width, int height) {
    return QRect(area.left() + (area.width() - width) / 2, area.top() + (area.height() - height) / 2, width, height);
  };
  // The case values are int64_t so the settings file can hold numbers at and beyond the 32-bit
  // limits. The form must cope when left plus width overflows int, as with max plus max.
  const int64_t max = 2147483647, min = -2147483648LL;
  const struct {
    const char* name;
    int64_t left, top, width, height;
    QRect expected;
  } cases[] = {
      {"on the screen", area.left() + 10, area.top() + 20, 500, 450, QRect(area.left() + 10, area.top() + 20, 500, 450)},
      {"off every screen", -5000, -5000, 500, 450, centred(500, 450)},
      {"beyond the right edge", area.right() + 1, area.top(), 500, 450, centred(500, 450)},
      {"near the integer limits", max, max, max, max, centred(area.width(), area.height())},
      {"from the lowest integers", min, min, max, max, centred(area.width(), area.height())},
      {"larger than the screen", area.left() + 5, area.top() + 5, 30000, 20000,
       QRect(area.left(), area.top(), area.width(), area.height())},  // clipped, then moved in
      {"touching a corner", area.right() - 20, area.bottom() - 30, 500, 450,
       QRect(area.right() + 1 - 500, area.bottom() + 1 - 450, 500, 450)},
      {"ending just left of the screen", min, area.top(), max, 450, centred(area.width(), 450)},
      {"no size", area.left(), area.top(), 0, 0, QRect(area.left(), area.top(), 400, 400)},  // the minimum
  };
  for (const auto& c : cases) {
    std::string text = "{\"Window\": {\"Left\": " + std::to_string(c.left) + ", \"Top\": " + std::to_string(c.top) +
                       ", \"Width\": " + std::to_string(c.width) + ", \"Height\": " + std::to_string(c.height) +
                       "}, \"Recent\": {\"Limit\": 10}}";
    // The folder and the file are recreated for each case, so every form reads exactly this JSON
    // at construction.
    CreateConfigurationFolder();
    WriteBytes(test::ConfigFile(), QByteArray::fromStdString(text));
    TFakeMainForm main;
    EXPECT_EQ(main.Form->geometry(), c.expected) << c.name;
    // Destroying the form writes its geometry back. Loading the file again proves it stored the
    // corrected rectangle, not the one it was given.
    main.Form.reset();  // written back as shown
    TKestovaViewerSettings stored;
    ASSERT_TRUE(stored.Load()) << c.name;
    EXPECT_EQ(QRect(stored.Window.Left, stored.Window.Top, stored.Window.Width, stored.Window.Height), c.expected)
        << c.name;
  }
}

// On a first run, the file from the command line loads and then a sample file the program writes
// itself.
TEST_F(MainFormTest, TheFirstRunOpensTheCommandLineFileThenTheSample) {
  const QString file = Fixture(QStringLiteral("a.json"));
  // The sample's name is the configuration folder string with "_sample.json" appended.
  const QString sample = QString::fromStdString(ConfigurationFolder()) + QStringLiteral("_sample.json");
  {
    TFakeMainForm main({file});
    main.Form->show();
    // Both loads happen after show(), from queued work, so the test waits for them instead of
    // checking at once.
    ASSERT_TRUE(WaitUntil([&] { return main.Document->Loads.size() == 2; }));
    EXPECT_EQ(main.Document->Loads, std::vector<std::string>({Bytes(file), Bytes(sample)}));
    EXPECT_EQ(main.Form->windowTitle(), sample + QStringLiteral(" - Kestova Viewer"));
    EXPECT_TRUE(main.Desktop->Boxes.empty());
  }
  // Our own sample: five person records, CR LF line ends.
  QFile written(sample);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const QByteArray bytes = written.readAll();
  EXPECT_GT(bytes.size(), 5000);
  EXPECT_LT(bytes.size(), 9000);
  // Equal counts mean every '\n' is preceded by '\r'.
  EXPECT_EQ(bytes.count("\r\n"), bytes.count('\n'));
  EXPECT_TRUE(bytes.startsWith("[\r\n"));
  EXPECT_EQ(bytes.count("\"guid\""), 5);
  {
    // Later runs open only the command-line file; a missing one is skipped without a word.
    TFakeMainForm main({file});
    main.Form->show();
    ASSERT_TRUE(WaitUntil([&] { return main.Document->Loads.size() == 1; }));
    // Gives a late second load the chance to show before the list is checked against one entry.
    QCoreApplication::processEvents();
    EXPECT_EQ(main.Document->Loads, std::vector<std::string>({Bytes(file)}));
  }
  {
    TFakeMainForm main({m_xdg.Root() + QStringLiteral("/missing.json")});
    main.Form->show();
    // Several event-loop passes let any queued open run. The missing file must produce neither a
    // load nor a box.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(main.Document->Loads.empty());
    EXPECT_TRUE(main.Desktop->Boxes.empty());
  }
}

// The first start writes the settings file. A later start that changes nothing must leave both its
// bytes and its time unchanged.
TEST_F(MainFormTest, ClosingWithoutAChangeLeavesTheSettingsFileAlone) {
  {
    TFakeMainForm main;
    // A first start with no settings file gets a 600x800 window.
    EXPECT_EQ(main.Form->size(), QSize(600, 800));  // the defaults of a first start
    main.Form->show();
    ASSERT_TRUE(WaitUntil([&] { return main.Document->Loads.size() == 1; }));  // the sample
  }
  QFile file(test::ConfigFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray first = file.readAll();
  file.close();
  // The stored "Version" field must be the running build's KV_VERSION_TEXT.
  EXPECT_TRUE(first.contains(QByteArray("\"Version\": \"") + KV_VERSION_TEXT + "\"")) << first.toStdString();
  // Backdate the file, so a rewrite would show in its time.
  const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
  file.close();
  {
    TFakeMainForm main;
    main.Form->show();
    QCoreApplication::processEvents();
  }
  {
    QFile again(test::ConfigFile());
    again.open(QIODevice::ReadOnly);
    EXPECT_EQ(again.readAll().toStdString(), first.toStdString());
  }
  // Compared in whole seconds, the precision the check relies on.
  EXPECT_EQ(QFileInfo(test::ConfigFile()).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());

  // A maximized window keeps its normal bounds and comes back maximized.
  {
    TFakeMainForm main;
    // Setting the geometry before maximizing makes 30,40,700,500 the normal bounds the window
    // returns to.
    main.Form->setGeometry(30, 40, 700, 500);
    main.Form->showMaximized();
    QCoreApplication::processEvents();
  }
  {
    TKestovaViewerSettings settings;
    ASSERT_TRUE(settings.Load());
    // The maximized state is stored apart from the normal bounds, so the bounds are not the
    // maximized size.
    EXPECT_EQ(settings.Window.WindowState, wsMaximized);
    EXPECT_EQ(QRect(settings.Window.Left, settings.Window.Top, settings.Window.Width, settings.Window.Height),
              QRect(30, 40, 700, 500));
  }
  {
    TFakeMainForm main;
    // The next start restores both: maximized, with the stored rectangle as its normal geometry.
    EXPECT_TRUE(main.Form->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(main.Form->normalGeometry(), QRect(30, 40, 700, 500));
  }
}

TEST_F(MainFormTest, WebPagesOpenInTheBrowser) {
  // The host set here is the one the two Help items build their https addresses on.
  SetSharingEndpoints("viewer.test.example");
  TFakeMainForm main;
  main.Form->ReleaseNotes_mi->trigger();
  main.Form->ContactUs_mi->trigger();
  // The fake desktop records each opened URL in trigger order.
  ASSERT_EQ(main.Desktop->URLs.size(), 2u);
  EXPECT_EQ(main.Desktop->URLs[0], QUrl(QStringLiteral("https://viewer.test.example/release-note")));
  EXPECT_EQ(main.Desktop->URLs[1], QUrl(QStringLiteral("https://viewer.test.example/contact")));
}

// The reload decision for every combination of the three settings and the kinds of change.
TEST_F(MainFormTest, ReloadDecisionTable) {
  const QString file = Fixture(QStringLiteral("Data.json"));
  const std::string name = Bytes(file);
  const std::string other = Bytes(m_xdg.Root() + QStringLiteral("/docs/other.json"));
  // otherCase differs from the open name only by letter case. The match is case-sensitive, so it
  // does not count.
  const std::string otherCase = Bytes(m_xdg.Root() + QStringLiteral("/docs/data.json"));
  struct TChange {
    std::string Path;
    TDirectoryAction Action;
    bool Counts;
  };
  // Only a modification of the name, or a rename onto it, counts. New, removed and renamed-away
  // entries, and other names, are ignored.
  const TChange changes[] = {
      {name, daModified, true},       {name, daRenamedNew, true}, {name, daNew, false},
      {name, daRemoved, false},       {name, daRenamedOld, false}, {other, daModified, false},
      {otherCase, daModified, false},
  };
  // The three settings are the low bits of bits: 1 is Active, 2 is Silent, 4 is Instant. For
  // example, 5 means active and instant but not silent.
  for (int bits = 0; bits < 8; ++bits) {
    const bool active = bits & 1, silent = bits & 2, instant = bits & 4;
    for (const TChange& change : changes) {
      SCOPED_TRACE(testing::Message() << "active " << active << " silent " << silent << " instant " << instant
                                      << " " << change.Path << " action " << int(change.Action));
      TFakeMainForm main;
      TMainForm& form = *main.Form;
      // The AutoRefresh group is cleared first so only these three settings vary between cases.
      Settings->AutoRefresh = {};
      Settings->AutoRefresh.Active = active;
      Settings->AutoRefresh.Silent = silent;
      Settings->AutoRefresh.Instant = instant;
      form.OpenFile(file);
      EXPECT_EQ(form.DirectoryMonitor()->IsActive(), active);
      form.DirectoryMonitorOnDirectoryChange(*form.DirectoryMonitor(), {change.Path, change.Action});
      const bool reacts = active && change.Counts;
      const size_t asked = main.Desktop->Boxes.size();
      const size_t loads = main.Document->Loads.size();
      // Worked outcomes for a counted change when active. Without Instant the file is only flagged
      // and nothing loads. With Instant and not Silent, one question is shown and its Yes reloads.
      // With Instant and Silent it reloads without asking. Inactive settings ignore every change.
      EXPECT_EQ(form.FileChanged(), reacts && !instant);
      EXPECT_EQ(asked, reacts && instant && !silent ? 1u : 0u);
      EXPECT_EQ(loads, reacts && instant ? 2u : 1u);  // the question is answered Yes
      if (asked == 1) {
        EXPECT_EQ(main.Desktop->Boxes[0].Caption, QStringLiteral("Auto Reload"));
        EXPECT_EQ(main.Desktop->Boxes[0].Text,
                  file + QStringLiteral("\nThis file has been modified by another application\nReload it?"));
        EXPECT_EQ(main.Desktop->Boxes[0].Icon, micQuestion);
        EXPECT_EQ(main.Desktop->Boxes[0].Buttons, mbsYesNo);
      }
      // Activation reloads a change that waits for it, and only then.
      form.ApplicationOnActivate();
      // With a flagged file, activation performs the reload. In the instant cases the reload is
      // already done and the flag is clear, so there is no third load.
      EXPECT_EQ(main.Document->Loads.size(), reacts ? 2u : 1u);
      EXPECT_FALSE(form.FileChanged());
    }
  }
}

// A No answer clears the pending change, and is not asked again until a new change arrives.
TEST_F(MainFormTest, ANoIsNotAskedAgainUntilTheNextChange) {
  const QString file = Fixture(QStringLiteral("a.json"));
  TFakeMainForm main;
  TMainForm& form = *main.Form;
  // Silent is off so a question appears. FileChanged being set after the change shows Instant is
  // off by default here.
  Settings->AutoRefresh.Silent = false;
  form.OpenFile(file);
  // The find text is set so the test can check it survives both the refusal and the later reload.
  form.Find_pnl->Find_edt->setText(QStringLiteral("needle"));
  const TDirectoryItemInfo change{Bytes(file), daModified};
  form.DirectoryMonitorOnDirectoryChange(*form.DirectoryMonitor(), change);
  ASSERT_TRUE(form.FileChanged());
  // The scripted answers give No to the first box.
  main.Desktop->Answers = {mrsNo};
  // Changes while the question is shown are not asked about again; closing the box activates
  // the window, which must not ask once more either.
  main.Desktop->WhileBoxShown = [&] {
    form.DirectoryMonitorOnDirectoryChange(*form.DirectoryMonitor(), change);
    form.ApplicationOnActivate();
  };
  // This activation asks. Inside the box, a repeat change and a nested activation must add neither
  // a box nor a load.
  form.ApplicationOnActivate();
  main.Desktop->WhileBoxShown = nullptr;
  EXPECT_EQ(main.Desktop->Boxes.size(), 1u);
  EXPECT_EQ(main.Document->Loads.size(), 1u);
  // After No the flag is clear, including for the change that arrived while the box was open, and
  // the find text is untouched.
  EXPECT_FALSE(form.FileChanged());
  EXPECT_EQ(form.Find_pnl->Find_edt->text(), QStringLiteral("needle"));
  // A plain activation with no new change asks nothing.
  form.ApplicationOnActivate();
  EXPECT_EQ(main.Desktop->Boxes.size(), 1u);

  // The next change asks again; Yes reloads and puts the find text back.
  form.DirectoryMonitorOnDirectoryChange(*form.DirectoryMonitor(), change);
  form.ApplicationOnActivate();
  EXPECT_EQ(main.Desktop->Boxes.size(), 2u);
  EXPECT_EQ(main.Document->Loads.size(), 2u);
  EXPECT_EQ(form.Find_pnl->Find_edt->text(), QStringLiteral("needle"));
}

// Real changes in a real folder, through the directory monitor and its main-thread delivery,
// for every combination of the three settings.
TEST_F(MainFormTest, AutoReloadOnARealFolder) {
  // The file starts as "[1]"; each kind writes a different array so every change alters the bytes.
  const QString file = Fixture(QStringLiteral("Data.json"), "[1]");
  const QString folder = QFileInfo(file).absolutePath();
  const std::string name = Bytes(file);
  struct TKind {
    const char* Name;
    std::function<void()> Change;
    bool Counts;
  };
  const TKind kinds[] = {
      {"write", [&] { WriteBytes(file, "[2]"); }, true},
      {"rename over",
       [&] {
         // A temporary file renamed onto the name replaces it in one step, as many editors save.
         // It must count like a write.
         WriteBytes(folder + QStringLiteral("/Data.json.tmp"), "[3]");
         // On POSIX, ::rename replaces an existing target, so Data.json now holds the temporary
         // file's content.
         ASSERT_EQ(::rename(QFile::encodeName(folder + QStringLiteral("/Data.json.tmp")).constData(),
                            QFile::encodeName(file).constData()),
                   0);
       },
       true},
      {"another file", [&] { WriteBytes(folder + QStringLiteral("/other.json"), "[4]"); }, false},
      {"other letter case", [&] { WriteBytes(folder + QStringLiteral("/data.json"), "[5]"); }, false},
  };
  // What the window had done when a change of the open file reached it.
  struct TSeen {
    bool FileChanged;
    size_t Loads;
    size_t Boxes;
  };
  for (int bits = 0; bits < 8; ++bits) {
    const bool active = bits & 1, silent = bits & 2, instant = bits & 4;
    for (const TKind& kind : kinds) {
      SCOPED_TRACE(testing::Message() << kind.Name << " active " << active << " silent " << silent << " instant "
                                      << instant);
      TFakeMainForm main;
      TMainForm& form = *main.Form;
      Settings->AutoRefresh.Active = active;
      Settings->AutoRefresh.Silent = silent;
      Settings->AutoRefresh.Instant = instant;
      form.OpenFile(file);
      ASSERT_EQ(form.DirectoryMonitor()->IsActive(), active);
      std::vector<TSeen> seen;
      // The form's handler is wrapped so the test can record the window's state at the moment the
      // open file's change arrives, then forward the change unchanged.
      const auto handler = form.DirectoryMonitor()->OnDirectoryChange;
      form.DirectoryMonitor()->OnDirectoryChange = [&](TDirectoryMonitor& sender, const TDirectoryItemInfo& item) {
        if (item.FullPath == name) seen.push_back({form.FileChanged(), main.Document->Loads.size(), main.Desktop->Boxes.size()});
        handler(sender, item);
      };
      // The window has reacted once the file is flagged or a second load has happened.
      const auto reacted = [&] { return form.FileChanged() || main.Document->Loads.size() > 1; };
      kind.Change();
      if (!active) {
        // A never-true predicate just waits 100 ms, giving any stray event time to arrive.
        test::WaitUntil([] { return false; }, 100);  // nothing watches: nothing may come
        EXPECT_FALSE(reacted());
        EXPECT_TRUE(main.Desktop->Boxes.empty());
      } else {
        if (!kind.Counts) {
          // A save of the open file afterwards: when it arrives, whatever the ignored change
          // gave has arrived before it, and the window must not have moved.
          WriteBytes(file, "[6]");
        }
        ASSERT_TRUE(WaitUntil(reacted));
        ASSERT_FALSE(seen.empty());
        // At the first arrival of the open file's change nothing had reacted yet. So an ignored
        // change did nothing on its own, and a counted change is what set things off.
        EXPECT_FALSE(seen.front().FileChanged);
        EXPECT_EQ(seen.front().Loads, 1u);
        EXPECT_EQ(seen.front().Boxes, 0u);
        if (!instant) {
          // Waits for the next activation, which reloads, asking unless silent.
          EXPECT_EQ(main.Document->Loads.size(), 1u);
          form.ApplicationOnActivate();
        }
        // In every active case the file ends up loaded twice, with a question box unless Silent is
        // on.
        EXPECT_EQ(main.Document->Loads.size(), 2u);
        EXPECT_EQ(main.Desktop->Boxes.size(), silent ? 0u : 1u);
      }
      // The original handler is put back before seen and the lambda's captures go out of scope.
      form.DirectoryMonitor()->OnDirectoryChange = handler;
      // The extra files are removed so each case starts with Data.json alone in the folder.
      QFile::remove(folder + QStringLiteral("/other.json"));
      QFile::remove(folder + QStringLiteral("/data.json"));
    }
  }
}

// The URL scheme's desktop file must already exist when the form creates its manager.
TEST_F(MainFormTest, TheSchemeIsRegisteredBeforeTheManagerIsMade) {
  // The window only binds its receiver to the channel, so an unstarted TOneInstance is enough.
  TOneInstance channel;  // never started: the window only binds its receiver
  // The desktop file is placed under the XDG data folder's applications directory.
  const QString desktopFile = m_xdg.Data + QStringLiteral("/applications/") + QLatin1String(URLProtocolDesktopFile);
  int made = 0;
  bool registeredBefore = false;
  auto desktop = std::make_shared<test::TRecordingDesktop>();
  TMainFormSetup setup;
  setup.OneInstance = &channel;
  setup.Desktop = desktop;
  setup.UpdateSource = [] { return std::optional<TVLUpdateInformation>(); };
  setup.DocumentFactory = [](QWidget*, TMainFormDesktop& recorder) { return std::make_unique<test::TFakeDocument>(recorder); };
  // The factory counts its calls and notes whether the desktop file exists at the moment it is
  // called.
  setup.ManagerFactory = [&] {
    ++made;
    registeredBefore = QFileInfo::exists(desktopFile);
    return std::make_shared<test::TScriptedManager>();
  };
  CreateConfigurationFolder();
  // Constructing the form is enough to run both the registration and the factory, which is called
  // exactly once.
  const TMainForm form(std::move(setup));
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(registeredBefore);
}

// Triggering Exit must close, and so hide, the shown window.
TEST_F(MainFormTest, ExitClosesTheWindow) {
  TFakeMainForm main;
  main.Form->show();
  ASSERT_TRUE(main.Form->isVisible());
  main.Form->Exit_mi->trigger();
  EXPECT_FALSE(main.Form->isVisible());
}

}  // namespace
}  // namespace kv
