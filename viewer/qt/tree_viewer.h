#pragma once
// The base of the tree-view controls that show a document: alternating row colors, lazy
// expansion through the provider, release of collapsed subtrees, level commands, search hit
// painting, selection by program and the popup menu. The format's control adds captions, paths
// and tree lines.
// Owned by its document view (and by its Qt parent); provider and view are not owned.
// Main thread only.

#include <QPointer>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/qt/virtual_tree.h"
#include "viewer/engine_types.h"
#include "viewer/node_tree.h"

class QMenu;

namespace kv {

class TKProvider;
class TKRegex;

// What a tree-view control reads of its document view while painting, and what it tells the
// view when rows are freed. The document view implements it.
class TKViewHost {
 public:
  virtual ~TKViewHost() = default;
  virtual bool FindIsActive() const = 0;
  virtual std::string_view FindValue() const = 0;
  virtual TKStringFinderOptions FindOptions() const = 0;
  virtual bool InvalidFind() const = 0;
  virtual TKViewMode ViewMode() const = 0;
  // The row of the current result and the number of that result within the row.
  virtual TVNode* ResultNode() const = 0;
  virtual int32_t HitIndex() const = 0;
  // The rows below node are about to be freed or moved: forget every reference to them (the
  // result node and its hit index, the shell's path bar).
  virtual void ForgetNodesBelow(TVNode* node) = 0;
};

class TKViewer : public TVVirtualTree, public TKNodeTree {
  Q_OBJECT

 public:
  explicit TKViewer(QWidget* owner);
  ~TKViewer() override;

  TKProvider* Provider = nullptr;
  TKViewHost* View = nullptr;
  int32_t LineLevel = 0;  // level of the tree line being drawn
  TColor ContentEvenColor = 0;
  TColor ContentOddColor = 0;

  // What the provider fills and brackets.
  TVNodeStore& Store() override { return TVVirtualTree::Store(); }
  void BeginUpdate() override { TVVirtualTree::BeginUpdate(); }
  void EndUpdate() override { TVVirtualTree::EndUpdate(); }
  std::string GetNodePath(const TVNode* node) override {
    std::string path;
    GetNodePath(path, const_cast<TVNode*>(node));
    return path;
  }

  QMenu* PopupMenu() const { return m_popupMenu; }
  // Collapsed nodes that keep their children, oldest first; at most two between calls.
  const std::vector<TVNode*>& CollapsedNodes() const { return m_collapsedNodes; }

  // Selects and focuses node and scrolls it into view centred; no node: nothing.
  void SelectNode(TVNode* node);
  // Drops the compiled expression; the next painted hit compiles it again.
  void ClearFindCache();
  // Top in pixels from the top of the whole tree, and that top in rows of the default height.
  int64_t GetNodeTop(TVNode* node);
  int64_t GetNodeRow(TVNode* node);
  // node and its ancestors below the root, root side first.
  std::vector<TVNode*> GetNodeAncestors(TVNode* node);
  void CollapseCurrentLevel();
  void UncollapseNextLevel();
  // Boxes behind the hits of text (the row's caption as painted) that start inside one of the
  // ranges: pairs (first, last) of 1-based byte positions. Returns the number of boxes painted.
  int PaintFindHits(QPainter& painter, TVNode* node, std::string_view text, const QRect& cellRect,
                    std::span<const int64_t> ranges);
  // The whole cell as one hit box.
  void PaintFindNode(QPainter& painter, TVNode* node, const QRect& cellRect);

  // The row whose raw text holds pos, expanding rows on the way; null when none does.
  virtual TVNode* GetNodeByOffset(const char* pos) = 0;
  // The row that holds results[index], and how many of the results right before and after it
  // lie in the same row; null (counts untouched) when no row holds it.
  virtual TVNode* GetNodeByFindResult(int32_t index, std::span<const char* const> results, int32_t& hitsBefore,
                                      int32_t& hitsAfter) = 0;
  virtual void DrawTreeLine(QPainter& painter, TVNode* node, bool horizontal, int level, int x1, int y1, int x2,
                            int y2) = 0;
  virtual void GetNodePath(std::string& path, TVNode* node) = 0;

 protected:
  // Creates the menu; the format's control adds the items.
  virtual void CreatePopupMenu();
  // Drops the references to the rows below node; the format's control adds its own.
  void DoChildrenChanging(TVNode* node) override;

  bool DoExpanding(TVNode* node) override;
  void DoExpandingSubtree(TVNode* node) override;
  bool DoCollapsing(TVNode* node) override;
  void DoBeforeItemErase(QPainter& painter, TVNode* node, const QRect& itemRect, TColor& color, bool& erase) override;
  void DoBeforeDrawTreeLine(TVNode* node, int level) override;
  void DrawDottedHorzLine(QPainter& painter, TVNode* node, int left, int right, int top) override;
  void DrawDottedVertLine(QPainter& painter, TVNode* node, int top, int bottom, int left) override;

 private:
  QMenu* m_popupMenu = nullptr;  // owned as a child
  std::unique_ptr<TKRegex> m_cachedRegex;
  std::vector<TVNode*> m_collapsedNodes;
};

// Hit box colors.
inline constexpr TColor FindCurrentHitColor = 0x00CCFF;
inline constexpr TColor FindHitColor = 0x9EECFF;

// Makes the tree-view control of one format with its owner widget.
using TKViewerFactory = TKViewer* (*)(QWidget* owner);
// Tree-view control factories by document format; filled by the format's registration.
extern TKClassTable<TKViewerFactory> ViewerClasses;

}  // namespace kv
