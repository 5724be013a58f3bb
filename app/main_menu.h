#pragma once
// The main window's menus, written once: for each entry the menu it goes into, its object name,
// caption and shortcut, the window's field that keeps it, the node command it stands for and
// runs, or the window's own handler it runs. The window builds its menus and binds every item
// from this table, and so do the tests of the commands. Main thread only.

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>

#include "app/main_form.h"
#include "app/node_commands.h"

class QAction;
class QMenu;
class QMenuBar;
class QObject;

namespace kv {

enum TMainMenuKind : uint8_t {
  mmkMenu = 0,  // a menu of the bar (no parent) or a submenu
  mmkItem,
  mmkSeparator,
};

struct TMainMenuEntry {
  TMainMenuKind Kind;
  const char* Parent;    // the object name of the menu it goes into; null: the menu bar
  const char* Name;      // the object name; null: none (separators)
  const char* Caption;   // null for separators
  const char* Shortcut;  // in portable text; empty: none
  QMenu* TMainForm::*MenuField = nullptr;      // menus
  QAction* TMainForm::*ActionField = nullptr;  // items and separators; null: not kept
  TKNodeCommand Command = kncCount;            // kncCount: no node command
  void (TKNodeCommands::*Handler)() = nullptr;  // the node command's handler; null: none
  // The window's own handler: run when the item is triggered, or toggled when it is checkable.
  void (TMainForm::*WindowHandler)() = nullptr;
};

namespace main_menu {

constexpr TMainMenuEntry Menu(const char* parent, const char* name, const char* caption, QMenu* TMainForm::*field,
                              TKNodeCommand command = kncCount) {
  return {mmkMenu, parent, name, caption, "", field, nullptr, command, nullptr, nullptr};
}
constexpr TMainMenuEntry Item(const char* parent, const char* name, const char* caption, const char* shortcut,
                              QAction* TMainForm::*field, TKNodeCommand command = kncCount,
                              void (TKNodeCommands::*handler)() = nullptr) {
  return {mmkItem, parent, name, caption, shortcut, nullptr, field, command, handler, nullptr};
}
// An item the window runs itself.
constexpr TMainMenuEntry WindowItem(const char* parent, const char* name, const char* caption, const char* shortcut,
                                    QAction* TMainForm::*field, void (TMainForm::*handler)(),
                                    TKNodeCommand command = kncCount) {
  return {mmkItem, parent, name, caption, shortcut, nullptr, field, command, nullptr, handler};
}
constexpr TMainMenuEntry Separator(const char* parent, QAction* TMainForm::*field = nullptr) {
  return {mmkSeparator, parent, nullptr, nullptr, "", nullptr, field, kncCount, nullptr, nullptr};
}

using F = TMainForm;
using C = TKNodeCommands;

// In the order shown; a menu comes before its items.
inline constexpr TMainMenuEntry Entries[] = {
    Menu(nullptr, "File_mi", "File", &F::File_mi),
    WindowItem("File_mi", "Open_mi", "Open", "Ctrl+O", &F::Open_mi, &F::Open_miClick),
    Menu("File_mi", "OpenRecent_mi", "Open Recent", &F::OpenRecent_mi),
    Separator("File_mi"),
    WindowItem("File_mi", "Exit_mi", "Exit", "", &F::Exit_mi, &F::Exit_miClick),

    Menu(nullptr, "Edit_mi", "Edit", &F::Edit_mi),
    WindowItem("Edit_mi", "Find_mi", "Find", "Ctrl+F", &F::Find_mi, &F::Find_miClick, kncFind),
    Separator("Edit_mi"),
    Menu("Edit_mi", "CopyAll_mi", "Copy", &F::CopyAll_mi, kncCopy),
    Item("CopyAll_mi", "CopyAllSimple_mi", "Default", "", &F::CopyAllSimple_mi, kncCount, &C::CopyAllSimple_miClick),
    Item("CopyAll_mi", "CopyAllMinified_mi", "Minified", "", &F::CopyAllMinified_mi, kncCount,
         &C::CopyAllMinified_miClick),
    Item("CopyAll_mi", "CopyAllFormated_mi", "Formated", "", &F::CopyAllFormated_mi, kncCount,
         &C::CopyAllFormated_miClick),
    Menu("Edit_mi", "CopySelection_mi", "Copy Selection", &F::CopySelection_mi, kncCopySelection),
    Item("CopySelection_mi", "CopySelectionName_mi", "Name", "", &F::CopySelectionName_mi, kncCopySelectionName,
         &C::CopySelectionName_miClick),
    Item("CopySelection_mi", "CopySelectionValue_mi", "Value", "Ctrl+C", &F::CopySelectionValue_mi,
         kncCopySelectionValue, &C::CopySelectionValue_miClick),
    Menu("CopySelection_mi", "CopySelectionValueAs_mi", "Value as", &F::CopySelectionValueAs_mi,
         kncCopySelectionValueAs),
    Item("CopySelectionValueAs_mi", "CopySelectionValueAsSimple_mi", "Simple", "Ctrl+C",
         &F::CopySelectionValueAsSimple_mi, kncCopySelectionValueAsSimple, &C::CopySelectionValueAsSimple_miClick),
    Item("CopySelectionValueAs_mi", "CopySelectionValueAsMinified_mi", "Minified", "Ctrl+Alt+C",
         &F::CopySelectionValueAsMinified_mi, kncCount, &C::CopySelectionValueAsMinified_miClick),
    Item("CopySelectionValueAs_mi", "CopySelectionValueAsFormatted_mi", "Formatted", "Ctrl+Shift+C",
         &F::CopySelectionValueAsFormatted_mi, kncCount, &C::CopySelectionValueAsFormatted_miClick),
    Separator("Edit_mi"),
    Menu("Edit_mi", "ExportAll_mi", "Export", &F::ExportAll_mi, kncExport),
    Item("ExportAll_mi", "ExportAllSimple_mi", "Default", "", &F::ExportAllSimple_mi, kncCount,
         &C::ExportAllSimple_miClick),
    Item("ExportAll_mi", "ExportAllMinified_mi", "Minified", "Ctrl+Alt+S", &F::ExportAllMinified_mi, kncCount,
         &C::ExportAllMinified_miClick),
    Item("ExportAll_mi", "ExportAllFormated_mi", "Formated", "Ctrl+Shift+S", &F::ExportAllFormated_mi, kncCount,
         &C::ExportAllFormated_miClick),
    Item("ExportAll_mi", "ExportAllXML_mi", "XML", "", &F::ExportAllXML_mi, kncCount, &C::ExportAllXML_miClick),
    Menu("Edit_mi", "ExportSelection_mi", "Export Selection", &F::ExportSelection_mi, kncExportSelection),
    Item("ExportSelection_mi", "ExportSelectionSimple_mi", "Default", "Ctrl+E", &F::ExportSelectionSimple_mi, kncCount,
         &C::ExportSelectionSimple_miClick),
    Item("ExportSelection_mi", "ExportSelectionMinified_mi", "Minified", "Ctrl+Alt+E", &F::ExportSelectionMinified_mi,
         kncCount, &C::ExportSelectionMinified_miClick),
    Item("ExportSelection_mi", "ExportSelectionFormated_mi", "Formated", "Ctrl+Shift+E", &F::ExportSelectionFormated_mi,
         kncCount, &C::ExportSelectionFormated_miClick),
    Separator("Edit_mi"),
    WindowItem("Edit_mi", "Setting_mi", "Preferences", "", &F::Setting_mi, &F::Setting_miClick),

    Menu(nullptr, "View_mi", "View", &F::View_mi),
    Item("View_mi", "CollapseAll_mi", "Collapse All", "Alt+0", &F::CollapseAll_mi, kncCollapseAll,
         &C::CollapseAll_miClick),
    Item("View_mi", "UncollapseAll_mi", "Uncollapse All", "Alt+Shift+1", &F::UncollapseAll_mi, kncUncollapseAll,
         &C::UncollapseAll_miClick),
    Item("View_mi", "CollapseCurrentLevel_mi", "Collapse Current Level", "Alt+2", &F::CollapseCurrentLevel_mi,
         kncCollapseCurrentLevel, &C::CollapseCurrentLevel_miClick),
    Item("View_mi", "UncollapseNextLevel_mi", "Uncollapse Next Level", "Alt+Shift+2", &F::UncollapseNextLevel_mi,
         kncUncollapseNextLevel, &C::UncollapseNextLevel_miClick),
    Separator("View_mi", &F::NodePathSeparator_mi),
    WindowItem("View_mi", "NodePathStatusBar_mi", "Path StatusBar", "", &F::NodePathStatusBar_mi,
               &F::NodePathStatusBar_miClick),

    Menu(nullptr, "Sync_mi", "Sync", &F::Sync_mi),
    WindowItem("Sync_mi", "Login_mi", "Login", "", &F::Login_mi, &F::Login_miClick),
    WindowItem("Sync_mi", "Logout_mi", "Logout", "", &F::Logout_mi, &F::Logout_miClick),

    Menu(nullptr, "Help_mi", "Help", &F::Help_mi),
    WindowItem("Help_mi", "CheckForUpdate_mi", "Check For Update", "", &F::CheckForUpdate_mi,
               &F::CheckForUpdate_miClick),
    WindowItem("Help_mi", "UpdateAvailable_mi", "Update Available", "", &F::UpdateAvailable_mi,
               &F::UpdateAvailable_miClick),
    WindowItem("Help_mi", "ReleaseNotes_mi", "Release notes", "", &F::ReleaseNotes_mi, &F::ReleaseNotes_miClick),
    WindowItem("Help_mi", "ContactUs_mi", "Contact us", "", &F::ContactUs_mi, &F::ContactUs_miClick),
    WindowItem("Help_mi", "About_mi", "About", "", &F::About_mi, &F::About_miClick),
};

}  // namespace main_menu

inline constexpr auto& MainMenu = main_menu::Entries;
inline constexpr size_t MainMenuSize = std::size(MainMenu);

// The actions of the built menus by entry: a menu by its menu action, a separator by its own.
using TMainMenuActions = std::array<QAction*, MainMenuSize>;

// Adds the table's menus and items to the bar, in order, each with its caption, object name
// and shortcut; binds nothing.
TMainMenuActions AddMainMenus(QMenuBar& bar);

// Binds the built menus, within context: commands gets the item of each node command, each item
// with a node command's handler runs it (what the handler throws goes to onError: nothing may
// leave a slot), and, when form is given, each item with a window handler runs it on form.
void BindMainMenus(const TMainMenuActions& actions, QObject& context, TKNodeCommands& commands,
                   std::function<void(const std::exception&)> onError, TMainForm* form = nullptr);

}  // namespace kv
