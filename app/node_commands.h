#pragma once
// The main window's commands on the whole document or the focused node: copy, export, copy
// name, the level commands, and the rule that enables and shows them by the focused value's
// kind and size. The actions belong to the window's menus; this class only drives them.
// View, actions and path bar are not owned. Main thread only.

#include <QKeySequence>
#include <QPointer>
#include <array>
#include <cstdint>

#include "viewer/engine_types.h"

class QAction;

namespace kv {

class TKPathStatusBar;
class TKView;
class TKViewer;
struct TVNode;

// The menu items the focus rule touches; a submenu by its menu action.
enum TKNodeCommand : uint8_t {
  kncFind = 0,
  kncCopy,                    // Copy > Default, Minified, Formated
  kncExport,                  // Export > Default, Minified, Formated, XML
  kncCopySelection,
  kncCopySelectionName,
  kncCopySelectionValue,      // "Value", for scalars
  kncCopySelectionValueAs,    // "Value as" > Simple, Minified, Formatted, for containers
  kncCopySelectionValueAsSimple,
  kncExportSelection,
  kncCollapseCurrentLevel,
  kncUncollapseNextLevel,
  kncUncollapseAll,
  kncCollapseAll,
  kncCount
};

// The shortcut that "Value" and "Value as > Simple" share.
inline const QKeySequence CopyValueShortcut{Qt::CTRL | Qt::Key_C};

class TKNodeCommands {
 public:
  // The document view whose provider and tree the commands use; null: none.
  void SetView(TKView* view) { m_view = view; }
  void SetPathBar(TKPathStatusBar* pathBar);
  // The actions, by command; a missing one is skipped.
  void SetItem(TKNodeCommand command, QAction* action);
  QAction* Item(TKNodeCommand command) const { return m_items[command]; }

  // The tree's focus changed (null: no node, as closing a document does): fills the path bar
  // and enables and shows the commands. Two enabled, visible actions with the same shortcut
  // cancel each other, so Ctrl+C is moved to whichever of "Value" and "Value as > Simple" is
  // shown.
  void ViewerOnFocusChanged(TVNode* node);

  // The menu handlers.
  void CopyAllSimple_miClick() { Output(true, true, false, ktfSimple); }
  void CopyAllMinified_miClick() { Output(true, true, false, ktfMinified); }
  void CopyAllFormated_miClick() { Output(true, true, false, ktfFormatted); }
  void CopySelectionValue_miClick() { Output(false, true, false, ktfSimple); }
  void CopySelectionValueAsSimple_miClick() { Output(false, true, false, ktfSimple); }
  void CopySelectionValueAsMinified_miClick() { Output(false, true, false, ktfMinified); }
  void CopySelectionValueAsFormatted_miClick() { Output(false, true, false, ktfFormatted); }
  void ExportAllSimple_miClick() { Output(true, false, false, ktfSimple); }
  void ExportAllMinified_miClick() { Output(true, false, false, ktfMinified); }
  void ExportAllFormated_miClick() { Output(true, false, false, ktfFormatted); }
  void ExportAllXML_miClick() { Output(true, false, true, ktfSimple); }
  void ExportSelectionSimple_miClick() { Output(false, false, false, ktfSimple); }
  void ExportSelectionMinified_miClick() { Output(false, false, false, ktfMinified); }
  void ExportSelectionFormated_miClick() { Output(false, false, false, ktfFormatted); }
  void CopySelectionName_miClick();
  void CollapseAll_miClick();
  void UncollapseAll_miClick();
  void CollapseCurrentLevel_miClick();
  void UncollapseNextLevel_miClick();

 private:
  // Copies or exports the root (whole) or the focused node, as JSON of the document's format
  // or as XML.
  void Output(bool whole, bool copy, bool xml, TKTextFormat textFormat);
  void SetEnabled(TKNodeCommand command, bool enabled);
  void SetVisible(TKNodeCommand command, bool visible);

  TKView* m_view = nullptr;
  QPointer<TKPathStatusBar> m_pathBar;
  std::array<QPointer<QAction>, kncCount> m_items;
};

// Collapses every expanded node, deepest first, so that freeing a collapsed node's children
// never frees a node still to be visited.
void CollapseAll(TKViewer& viewer);
// Expands every node, scanning containers on the way.
void UncollapseAll(TKViewer& viewer);

}  // namespace kv
