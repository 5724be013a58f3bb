/*
 * Builds the menu bar from the MainMenu table, then wires each built action. AddMainMenus walks
 * the table in order, finds each entry's parent menu by object name among earlier entries, and
 * returns the actions indexed like the table. BindMainMenus takes that array, hands commands their
 * items and connects the handlers, so it must run after AddMainMenus.
 */
#include "app/main_menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QString>

#include <cstring>
#include <memory>
#include <utility>

namespace kv {

TMainMenuActions AddMainMenus(QMenuBar& bar) {
  // Value-initialized, so an entry skipped below keeps a null action.
  TMainMenuActions actions{};
  // A menu's entry comes before its items, so its parent is always found among those before.
  const auto parentOf = [&actions](size_t index) -> QMenu* {
    // The first earlier menu with this name wins; for example, CopySelectionValueAs_mi finds
    // CopySelection_mi.
    const char* parent = MainMenu[index].Parent;
    for (size_t i = 0; i < index; ++i) {
      const TMainMenuEntry& entry = MainMenu[i];
      if (entry.Kind == mmkMenu && std::strcmp(entry.Name, parent) == 0) return actions[i]->menu();
    }
    return nullptr;
  };
  for (size_t i = 0; i < MainMenuSize; ++i) {
    const TMainMenuEntry& entry = MainMenu[i];
    QMenu* parent = entry.Parent != nullptr ? parentOf(i) : nullptr;
    if (entry.Parent != nullptr && parent == nullptr) continue;  // not possible in a well-formed table
    QAction* action = nullptr;
    switch (entry.Kind) {
      case mmkMenu: {
        const QString caption = QString::fromUtf8(entry.Caption);
        QMenu* menu = parent != nullptr ? parent->addMenu(caption) : bar.addMenu(caption);
        menu->setObjectName(QString::fromUtf8(entry.Name));
        // The menu is reached later through this action, so parentOf can get it back with
        // actions[i]->menu().
        action = menu->menuAction();
        break;
      }
      case mmkItem:
        // Items and separators use parent without a check, so each of them needs a Parent naming
        // an earlier menu.
        action = parent->addAction(QString::fromUtf8(entry.Caption));
        break;
      case mmkSeparator:
        action = parent->addSeparator();
        break;
    }
    if (entry.Name != nullptr) action->setObjectName(QString::fromUtf8(entry.Name));
    if (entry.Shortcut[0] != '\0')
      action->setShortcut(QKeySequence(QString::fromUtf8(entry.Shortcut), QKeySequence::PortableText));
    actions[i] = action;
  }
  return actions;
}

void BindMainMenus(const TMainMenuActions& actions, QObject& context, TKNodeCommands& commands,
                   std::function<void(const std::exception&)> onError, TMainForm* form) {
  // Shared, so every slot holds the same onError and does not copy it.
  const auto failed = std::make_shared<const std::function<void(const std::exception&)>>(std::move(onError));
  for (size_t i = 0; i < MainMenuSize; ++i) {
    const TMainMenuEntry& entry = MainMenu[i];
    QAction* item = actions[i];
    // kncCount means no node command; CopyAllSimple_mi, for example, is never handed to commands.
    if (entry.Command != kncCount) commands.SetItem(entry.Command, item);
    if (entry.Handler != nullptr) {
      QObject::connect(item, &QAction::triggered, &context, [&commands, failed, handler = entry.Handler] {
        try {
          (commands.*handler)();
        } catch (const std::exception& error) {
          (*failed)(error);
        }
      });
    }
    if (entry.WindowHandler != nullptr && form != nullptr) {
      const auto run = [form, handler = entry.WindowHandler] { (form->*handler)(); };
      // toggled fires on every change of the check state, including calls to setChecked, not only
      // on clicks.
      if (item->isCheckable())
        QObject::connect(item, &QAction::toggled, &context, run);
      else
        QObject::connect(item, &QAction::triggered, &context, run);
    }
  }
}

}  // namespace kv
