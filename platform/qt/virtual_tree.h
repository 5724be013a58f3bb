#pragma once
// A tree control that paints only its visible rows, over a TVNodeStore, so that ten million rows
// under one node cost no more than the 64 bytes of their nodes.
// Owns the node store. Main thread only.
//
// Row positions are kept per node in a side record (the node's Tag) that exists only for nodes
// that were expanded at some time: it holds the sorted indices of the node's children that have
// such records, the number of visible rows they add, and the running sums of those rows (rebuilt
// after a change, when next asked). Every node has the same height, so the row of a node and the
// node of a row cost O(depth x log(expanded siblings)), never O(rows).

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "colors/color_spaces.h"
#include "platform/node_store.h"

class QMenu;
class QPainter;

namespace kv {

// "The control's default color": for the selection text, the normal text color.
inline constexpr TColor clDefault = 0x20000000;

// Tree-wide states that the level commands set while they run.
enum TVTreeState : uint32_t {
  vtsCollapsing = 1u << 0,
  vtsExpanding = 1u << 1,
};

class TVVirtualTree : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TVVirtualTree(QWidget* parent = nullptr);
  ~TVVirtualTree() override;

  TVNodeStore& Store() { return m_store; }
  TVNode* RootNode() { return m_store.Root(); }

  // Child counts. Changing a node's children collapses every node below it.
  TVNode* SetChildCount(TVNode* node, uint32_t count) { return m_store.SetChildCount(node, count); }
  void SetHasChildren(TVNode* node, bool on) { node->SetState(vnsHasChildren, on); }
  // Frees every node and forgets focus, selection and scroll position.
  void Clear();

  // Update bracket: no repaint and no scroll bar update while it is open.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return m_updateCount; }

  // Expansion. Expand asks DoExpanding, which may create the children; it fails when that
  // refuses or the node has no children afterwards.
  bool Expand(TVNode* node);
  // Expand in two steps, for commands that open many levels: ScanChildren asks DoExpanding and
  // tells whether the node may expand; MarkExpanded then shows its children. Marking the
  // deepest node first lets each one count its rows into its parent alone, so opening a chain
  // a million levels deep costs a million steps, not a million times its depth.
  bool ScanChildren(TVNode* node);
  void MarkExpanded(TVNode* node);
  // Expands node (unless it is the root) and every node below it with children, deepest first.
  void ExpandSubtree(TVNode* node);
  void Collapse(TVNode* node);
  void ToggleNode(TVNode* node);
  uint32_t TreeStates() const { return m_treeStates; }
  void SetTreeState(TVTreeState state, bool on) { m_treeStates = on ? (m_treeStates | state) : (m_treeStates & ~uint32_t(state)); }

  // Geometry. DefaultNodeHeight is given at 96 dpi and read back scaled to the screen: every
  // row has the scaled height, so row arithmetic must use the value read back.
  void SetDefaultNodeHeight(int heightAt96Dpi);
  int DefaultNodeHeight() const { return m_nodeHeight; }
  int Indent() const { return m_indent; }
  int Margin() const { return m_margin; }
  uint64_t VisibleCount();
  // Memory of the row-position records beside the nodes themselves.
  uint64_t RecordBytes() const;
  // Row of a visible node among all visible rows (0-based); -1 for a hidden node.
  int64_t GetVisibleRow(const TVNode* node);
  // Top of a visible node in pixels from the top of the whole tree; -1 for a hidden node.
  int64_t GetNodeTopPixels(const TVNode* node);
  TVNode* GetNodeAtRow(uint64_t row);
  // The node under a point of the viewport, or null.
  TVNode* GetNodeAt(QPoint viewportPos);
  // The rectangle of a visible node's row in viewport coordinates.
  QRect GetRowRect(const TVNode* node);
  // Level 0 is the top level; the root node has level -1.
  int GetNodeLevel(const TVNode* node) const;
  bool IsVisible(const TVNode* node) const;
  TVNode* GetFirstVisible();
  TVNode* GetLastVisible();
  TVNode* GetNextVisible(TVNode* node);
  TVNode* GetPreviousVisible(TVNode* node);
  uint64_t TopRow() const { return m_topRow; }
  void SetTopRow(uint64_t row);
  int RowsPerPage() const;
  // Scrolls a visible node into view, centred vertically when center is set.
  void ScrollIntoView(TVNode* node, bool center);

  // Focus and selection (one selected node, full-row).
  TVNode* FocusedNode() const { return m_focused; }
  void SetFocusedNode(TVNode* node);
  // The owner's focus-changed event, after the control's own hook; null when none is focused.
  std::function<void(TVNode* node)> OnFocusChanged;
  TVNode* SelectedNode() const { return m_selected; }
  void SetSelected(TVNode* node, bool on);
  void ClearSelection() { SetSelected(m_selected, false); }

  // Selection painting, as TColor.
  TColor FocusedSelectionColor = 0xFFCF9E;
  TColor FocusedSelectionBorderColor = 0xFFCF9E;
  TColor UnfocusedSelectionColor = 0xD9D9D9;
  TColor UnfocusedSelectionBorderColor = 0xD9D9D9;
  TColor SelectionTextColor = clDefault;
  int SelectionCurveRadius = 2;

  // The text of a row, for painting and the incremental search (UTF-8).
  std::string GetText(TVNode* node) { return node == RootNode() ? std::string() : DoGetText(node); }
  // Incremental search over every existing node (the ones initialized so far), from the
  // focused one, by a case-blind prefix of the row text; the found node is focused and shown.
  bool IncrementalSearch(const std::string& text);

  // The popup menu of a viewport point, as a right click would open it: null when none.
  QMenu* PopupMenuAt(QPoint viewportPos);
  // The tooltip text of a viewport point.
  QString HintAt(QPoint viewportPos);

 protected:
  // Hooks, in the order a row is painted or a node is changed.
  virtual bool DoExpanding(TVNode* node);  // false vetoes
  // Before ExpandSubtree opens the levels below node: the owner may create their children.
  virtual void DoExpandingSubtree(TVNode* node);
  virtual bool DoCollapsing(TVNode* node);  // false vetoes
  // Called before a node's children change or are freed: drop references below node.
  virtual void DoChildrenChanging(TVNode* node);
  virtual void DoFocusChanged(TVNode* node);
  virtual void DoBeforeItemErase(QPainter& painter, TVNode* node, const QRect& itemRect, TColor& color, bool& erase);
  virtual void DoBeforeDrawTreeLine(TVNode* node, int level);
  virtual void DrawDottedHorzLine(QPainter& painter, TVNode* node, int left, int right, int top);
  virtual void DrawDottedVertLine(QPainter& painter, TVNode* node, int top, int bottom, int left);
  virtual void PaintNodeButton(QPainter& painter, TVNode* node, const QRect& buttonRect);
  virtual std::string DoGetText(TVNode* node);
  // Draws the row's text into the cell (the area right of the tree lines).
  virtual void DoPaintText(QPainter& painter, TVNode* node, const QString& text, const QRect& cellRect);
  virtual QString DoGetHint(TVNode* node);
  virtual QMenu* DoGetPopupMenu(TVNode* node, QPoint viewportPos);
  virtual void DoPopup(TVNode* node, QPoint viewportPos);
  // The row text as painted: at most this many UTF-8 bytes are turned into a QString.
  virtual QString DisplayText(const std::string& text);

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct TRecord {
    uint64_t Extra = 0;           // visible rows added by expanded children with records
    std::vector<uint32_t> Kids;   // sorted indices of the children that have records
    std::vector<uint64_t> Prefix; // Prefix[j]: visible rows of the kids before Kids[j]
    bool PrefixValid = false;
  };

  TRecord* Record(const TVNode* node);
  TRecord& EnsureRecord(TVNode* node);
  uint64_t Visible(const TVNode* node);
  const std::vector<uint64_t>& Prefix(const TVNode* node, TRecord& record);
  void AddToAncestors(TVNode* node, int64_t delta);
  void ChildrenChanging(TVNode* node);
  void FreeRecordsBelow(TVNode* node);
  void Sync();
  void Changed();
  void UpdateScrollBars();
  // Marks m_settingScrollBar for a scope.
  class TSettingScrollBar {
   public:
    explicit TSettingScrollBar(bool& flag) : m_flag(flag), m_was(flag) { m_flag = true; }
    ~TSettingScrollBar() { m_flag = m_was; }
    TSettingScrollBar(const TSettingScrollBar&) = delete;
    TSettingScrollBar& operator=(const TSettingScrollBar&) = delete;

   private:
    bool& m_flag;
    bool m_was;
  };
  void MoveFocus(TVNode* node);
  bool IsOnButton(TVNode* node, QPoint viewportPos);
  void PaintRow(QPainter& painter, TVNode* node, int top);

  TVNodeStore m_store;
  std::vector<TRecord> m_records;
  std::vector<uint32_t> m_freeRecords;
  TVNode* m_pending = nullptr;  // node whose children are changing; its row count is re-added
  int m_updateCount = 0;
  uint32_t m_treeStates = 0;
  double m_scale = 1.0;
  int m_nodeHeight = 22;
  int m_indent = 18;
  int m_margin = 4;
  int m_textMargin = 4;
  uint64_t m_topRow = 0;
  // The tree itself is setting the scroll bar's range or value (scrollContentsBy then keeps
  // m_topRow).
  bool m_settingScrollBar = false;
  int m_contentWidth = 0;
  // The row being painted: the position cache of the painted rows.
  const TVNode* m_paintNode = nullptr;
  uint64_t m_paintRow = 0;
  TVNode* m_focused = nullptr;
  bool m_focusDropped = false;  // freed rows took the focus; the owner is told later
  TVNode* m_selected = nullptr;
  std::string m_searchText;
  QElapsedTimer m_searchTimer;
};

}  // namespace kv
