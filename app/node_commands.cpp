#include "app/node_commands.h"

#include <QAction>
#include <QMenu>
#include <exception>
#include <string_view>
#include <vector>

#include "app/status_bars.h"
#include "viewer/provider.h"
#include "viewer/qt/document_view.h"
#include "viewer/qt/tree_viewer.h"

namespace kv {

void TKNodeCommands::SetPathBar(TKPathStatusBar* pathBar) { m_pathBar = pathBar; }

void TKNodeCommands::SetItem(TKNodeCommand command, QAction* action) { m_items[command] = action; }

void TKNodeCommands::SetEnabled(TKNodeCommand command, bool enabled) {
  QAction* action = m_items[command];
  if (action == nullptr) return;
  // A submenu's items follow it: Qt keeps the shortcuts of a disabled submenu's items alive.
  std::vector<QAction*> pending{action};
  while (!pending.empty()) {
    QAction* next = pending.back();
    pending.pop_back();
    next->setEnabled(enabled);
    if (QMenu* menu = next->menu()) {
      const QList<QAction*> children = menu->actions();
      pending.insert(pending.end(), children.begin(), children.end());
    }
  }
}

void TKNodeCommands::SetVisible(TKNodeCommand command, bool visible) {
  if (QAction* action = m_items[command]) action->setVisible(visible);
}

void TKNodeCommands::ViewerOnFocusChanged(TVNode* node) {
  if (node == nullptr) {
    if (m_pathBar) m_pathBar->SetText(std::string());
    for (TKNodeCommand command : {kncFind, kncCopy, kncExport, kncCopySelection, kncExportSelection,
                                  kncCollapseCurrentLevel, kncUncollapseNextLevel, kncUncollapseAll, kncCollapseAll})
      SetEnabled(command, false);
    return;
  }
  TKProvider* provider = m_view != nullptr ? m_view->Provider() : nullptr;
  TKViewer* viewer = m_view != nullptr ? m_view->Viewer() : nullptr;
  if (provider == nullptr || viewer == nullptr || provider->Format() != kfJSON) return;

  if (m_pathBar) m_pathBar->SetText(viewer->GetNodePath(node));
  SetEnabled(kncFind, true);
  SetEnabled(kncCopy, true);
  SetEnabled(kncExport, true);

  const TKJSONNodeData& data = node->GetData<TKJSONNodeData>();
  const TKJSONValueKind kind = data.ValueLen > 0 ? GetJSONValueKind(data.Value) : jvkUnknown;
  const bool container = kind == jvkObject || kind == jvkArray;

  // Copy Selection first: its items follow it, then each gets its own rule.
  SetEnabled(kncCopySelection, true);
  SetEnabled(kncCopySelectionName, true);
  SetVisible(kncCopySelectionName, data.Name != nullptr);
  SetVisible(kncCopySelectionValue, !container);
  SetVisible(kncCopySelectionValueAs, container);
  SetEnabled(kncCopySelectionValueAs, !provider->IsValueTooLarge(node));
  if (QAction* value = m_items[kncCopySelectionValue]) value->setShortcut(container ? QKeySequence() : CopyValueShortcut);
  if (QAction* simple = m_items[kncCopySelectionValueAsSimple])
    simple->setShortcut(container ? CopyValueShortcut : QKeySequence());

  SetEnabled(kncExportSelection, container);
  SetEnabled(kncUncollapseNextLevel, container);
  SetEnabled(kncCollapseCurrentLevel, node->Parent != nullptr && node->Parent != viewer->RootNode());
  SetEnabled(kncUncollapseAll, !provider->IsValueTooLarge(viewer->RootNode()));
  SetEnabled(kncCollapseAll, true);
}

void TKNodeCommands::Output(bool whole, bool copy, bool xml, TKTextFormat textFormat) {
  TKProvider* provider = m_view != nullptr ? m_view->Provider() : nullptr;
  TKViewer* viewer = m_view != nullptr ? m_view->Viewer() : nullptr;
  if (provider == nullptr || viewer == nullptr || !provider->Text()) return;
  const TVNode* node = whole ? viewer->RootNode() : viewer->FocusedNode();
  if (node == nullptr) return;
  const TKFormat format = xml ? kfXML : provider->Format();
  try {
    if (copy)
      provider->CopyToClipboard(node, format, textFormat);
    else
      provider->ExportToFile(node, format, textFormat);
  } catch (const std::exception&) {
    // The provider reports its own failures; nothing else may leave a menu handler.
  }
}

void TKNodeCommands::CopySelectionName_miClick() {
  TKProvider* provider = m_view != nullptr ? m_view->Provider() : nullptr;
  TKViewer* viewer = m_view != nullptr ? m_view->Viewer() : nullptr;
  if (provider == nullptr || viewer == nullptr || provider->Format() != kfJSON) return;
  const TVNode* node = viewer->FocusedNode();
  if (node == nullptr) return;
  const TKJSONNodeData& data = node->GetData<TKJSONNodeData>();
  if (data.Name == nullptr) return;  // array items have no name
  CopyTextToClipboard(std::string_view(data.Name, size_t(data.NameLen)));
}

void TKNodeCommands::CollapseAll_miClick() {
  if (TKViewer* viewer = m_view != nullptr ? m_view->Viewer() : nullptr) CollapseAll(*viewer);
}

void TKNodeCommands::UncollapseAll_miClick() {
  if (TKViewer* viewer = m_view != nullptr ? m_view->Viewer() : nullptr) UncollapseAll(*viewer);
}

void TKNodeCommands::CollapseCurrentLevel_miClick() {
  if (TKViewer* viewer = m_view != nullptr ? m_view->Viewer() : nullptr) viewer->CollapseCurrentLevel();
}

void TKNodeCommands::UncollapseNextLevel_miClick() {
  if (TKViewer* viewer = m_view != nullptr ? m_view->Viewer() : nullptr) viewer->UncollapseNextLevel();
}

void CollapseAll(TKViewer& viewer) {
  // Expanded nodes in tree order, each before its descendants, so every collapse but the
  // first in a subtree stops at a closed parent: the cost is one step per node however deep
  // the tree. The subtree holding the focus comes first; once its top node is closed and
  // focused, telling whether the focus lies below a node is one step too.
  TVNode* const root = viewer.RootNode();
  TVNode* focusTop = viewer.FocusedNode();
  while (focusTop != nullptr && focusTop->Parent != root) focusTop = focusTop->Parent;
  std::vector<TVNode*> expanded;
  std::vector<TVNode*> pending;
  for (uint32_t i = root->ChildCount; i-- > 0;)
    if (root->Child(i) != focusTop && root->Child(i)->Expanded()) pending.push_back(root->Child(i));
  if (focusTop != nullptr && focusTop->Expanded()) pending.push_back(focusTop);
  while (!pending.empty()) {
    TVNode* node = pending.back();
    pending.pop_back();
    expanded.push_back(node);
    for (uint32_t i = node->ChildCount; i-- > 0;)
      if (node->Child(i)->Expanded()) pending.push_back(node->Child(i));
  }
  viewer.SetTreeState(vtsCollapsing, true);
  viewer.BeginUpdate();
  // A collapse may free the children of the node collapsed two before it when that is no
  // ancestor; in this order all of them were visited before.
  for (TVNode* node : expanded) viewer.Collapse(node);
  viewer.EndUpdate();
  viewer.SetTreeState(vtsCollapsing, false);
}

void UncollapseAll(TKViewer& viewer) {
  viewer.SetTreeState(vtsExpanding, true);
  viewer.BeginUpdate();
  viewer.ExpandSubtree(viewer.RootNode());
  viewer.EndUpdate();
  viewer.SetTreeState(vtsExpanding, false);
}

}  // namespace kv
