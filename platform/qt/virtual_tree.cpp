/*
 * Shows a TVNodeStore tree as a scrolling list of fixed-height rows, painting only the rows in
 * view and handling keys, mouse, tooltips and context menus. Row numbers come from sparse records
 * reached through each node's Tag. Records are created for nodes as they open, and for those
 * nodes' ancestors. A record holds the sorted indices of its recorded children, the rows they add,
 * and prefix sums over them, so a node's row, or the node at a row, is found by walking one path
 * of the tree. The store calls ChildrenChanging before a node's children change: that takes the
 * node's rows out of its ancestors' counts and leaves the node pending, and Sync, which most
 * readers call first, puts the new count back. Changes made between BeginUpdate and EndUpdate
 * repaint once, and subclasses plug in through the Do* virtuals.
 */
#include "platform/qt/virtual_tree.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/qt/qt_color.h"

namespace kv {

namespace {

// Typed characters closer together than this extend the incremental search text.
constexpr qint64 IncrementalSearchTimeoutMs = 1000;
// At most this many bytes of a row's text become a QString for painting.
constexpr size_t DisplayTextLimit = 4096;

// Only ASCII A to Z are folded to lower case; every other byte, including each byte of a UTF-8
// sequence, must match exactly. An empty prefix matches any text.
bool StartsWithCaseBlind(const std::string& text, const std::string& prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(text[i]);
    unsigned char b = static_cast<unsigned char>(prefix[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// The next existing node in tree order, expanded or not; null after the last.
TVNode* NextInTree(TVNode* node) {
  // Enters children the store holds even under a closed node, so a search also reaches scanned
  // rows inside collapsed subtrees.
  if (node->ChildCount > 0) return node->Children;
  // Climbs until some ancestor has a later sibling; the root has no parent, so the walk ends with
  // null after the last node.
  for (; node != nullptr; node = node->Parent) {
    if (TVNode* next = node->NextSibling()) return next;
  }
  return nullptr;
}

}  // namespace

// Sizes scale with the logical DPI against 96, never below 1: at 144 DPI the scale is 1.5, the
// indent 27, both margins 6 and the default row height 33.
TVVirtualTree::TVVirtualTree(QWidget* parent) : QAbstractScrollArea(parent) {
  m_scale = std::max(1.0, logicalDpiY() / 96.0);
  m_indent = int(std::lround(18 * m_scale));
  m_margin = int(std::lround(4 * m_scale));
  m_textMargin = int(std::lround(4 * m_scale));
  SetDefaultNodeHeight(22);
  // Each change of children the store reports passes through ChildrenChanging, which keeps the row
  // counts, focus and selection in step.
  m_store.OnChildrenChanging = [this](TVNode* node) { ChildrenChanging(node); };
  setFocusPolicy(Qt::StrongFocus);
  // paintEvent covers every pixel itself: the rows, then the area below them.
  viewport()->setAutoFillBackground(false);
  // The vertical bar counts rows, so one step is one row.
  verticalScrollBar()->setSingleStep(1);
  UpdateScrollBars();
}

TVVirtualTree::~TVVirtualTree() {
  // The store is cleared in its own destructor, after this body runs; with the hook gone, that
  // clearing never calls back into this object.
  m_store.OnChildrenChanging = nullptr;
}

void TVVirtualTree::Clear() {
  // Batches the work so that the view is synced and repainted once, by EndUpdate.
  BeginUpdate();
  // Goes through ChildrenChanging on the root, which frees every record below it and drops focus
  // and selection; the fields below are reset as well.
  m_store.Clear();
  m_focused = nullptr;
  m_selected = nullptr;
  m_topRow = 0;
  m_contentWidth = 0;
  EndUpdate();
}

// ---- records and row counts ----

TVVirtualTree::TRecord* TVVirtualTree::Record(const TVNode* node) {
  // Tag 0 means no record; otherwise Tag - 1 is the slot in m_records, so slot 0 is usable.
  return node->Tag == 0 ? nullptr : &m_records[node->Tag - 1];
}

TVVirtualTree::TRecord& TVVirtualTree::EnsureRecord(TVNode* node) {
  // The nodes up to the first one with a record get one each, top first, so that every record
  // is listed in its parent's.
  std::vector<TVNode*> chain;
  // Collects node and those of its ancestors that lack a record, stopping at the first one that
  // has a record, or past the root.
  for (TVNode* current = node; current != nullptr && current->Tag == 0; current = current->Parent) chain.push_back(current);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    TVNode* current = *it;
    uint32_t slot;
    // Freed slots are reused before the vector grows, and a reused slot is reset to an empty
    // record.
    if (!m_freeRecords.empty()) {
      slot = m_freeRecords.back();
      m_freeRecords.pop_back();
      m_records[slot] = TRecord();
    } else {
      slot = uint32_t(m_records.size());
      // This may reallocate m_records, so no record reference is held across this step;
      // parentRecord is looked up only after it.
      m_records.emplace_back();
    }
    current->Tag = slot + 1;
    if (current->Parent == nullptr) continue;  // the root
    TRecord& parentRecord = m_records[current->Parent->Tag - 1];
    // The parent's Kids change, so its prefix sums must be rebuilt on their next use.
    parentRecord.PrefixValid = false;
    auto& kids = parentRecord.Kids;
    // Kids stays sorted by index: appending is the common case, otherwise the index is inserted at
    // its binary-search position.
    if (kids.empty() || kids.back() < current->Index)
      kids.push_back(current->Index);
    else
      kids.insert(std::lower_bound(kids.begin(), kids.end(), current->Index), current->Index);
  }
  // Looked up again, because the loop may have moved m_records.
  return m_records[node->Tag - 1];
}

uint64_t TVVirtualTree::Visible(const TVNode* node) {
  // A closed node shows no rows below it. The root is never drawn and always shows its children.
  if (node != RootNode() && !node->Expanded()) return 0;
  const TRecord* record = Record(node);
  // The node's own children plus the rows its open descendants add. Example: 10 children, one of
  // them open with 3 children of its own, gives 10 + 3 = 13.
  return node->ChildCount + (record ? record->Extra : 0);
}

const std::vector<uint64_t>& TVVirtualTree::Prefix(const TVNode* node, TRecord& record) {
  // Rebuilt lazily. Prefix[j] is the sum of Visible over the recorded kids before j, and the last
  // entry is their total. Example: kids [2, 5] showing 3 and 4 rows give Prefix [0, 3, 7].
  if (!record.PrefixValid) {
    record.Prefix.resize(record.Kids.size() + 1);
    uint64_t sum = 0;
    for (size_t j = 0; j < record.Kids.size(); ++j) {
      record.Prefix[j] = sum;
      sum += Visible(node->Children + record.Kids[j]);
    }
    record.Prefix[record.Kids.size()] = sum;
    record.PrefixValid = true;
  }
  return record.Prefix;
}

// Adds delta to the rows that node's expanded ancestors show.
// Requires: node has a record (it is listed in its parent's).
void TVVirtualTree::AddToAncestors(TVNode* node, int64_t delta) {
  if (delta == 0) return;
  // Each parent's Extra changes. The walk stops after the first parent that is the root or closed,
  // because a closed node shows none of its rows to those above it. Example: 3 new rows under N,
  // whose parent P is open and whose grandparent G is closed, add 3 to P and to G, then stop.
  for (TVNode* parent = node->Parent; parent != nullptr; parent = parent->Parent) {
    // Creates any missing records up the path, so every parent reached is listed in its own
    // parent's Kids.
    TRecord& record = EnsureRecord(parent);
    record.Extra = uint64_t(int64_t(record.Extra) + delta);
    record.PrefixValid = false;  // one of its kids changed
    if (parent == RootNode() || !parent->Expanded()) break;
  }
}

// Keeps node's own record but empties it. Every recorded node below node is closed, loses its Tag
// and returns its slot to m_freeRecords. Following Kids alone reaches them all, because a recorded
// node's ancestors are always recorded too. An explicit stack is used because trees can be very
// deep.
void TVVirtualTree::FreeRecordsBelow(TVNode* node) {
  TRecord* record = Record(node);
  if (record == nullptr) return;
  std::vector<TVNode*> stack;
  for (uint32_t index : record->Kids) stack.push_back(node->Children + index);
  record->Kids.clear();
  record->Extra = 0;
  record->PrefixValid = false;
  while (!stack.empty()) {
    TVNode* current = stack.back();
    stack.pop_back();
    current->SetState(vnsExpanded, false);
    if (current->Tag == 0) continue;
    TRecord& own = m_records[current->Tag - 1];
    for (uint32_t index : own.Kids) stack.push_back(current->Children + index);
    own = TRecord();
    m_freeRecords.push_back(current->Tag - 1);
    current->Tag = 0;
  }
}

// The store's hook, before node's children change: everything below node collapses, and its
// rows are taken out of its ancestors' counts until Sync puts the new count back.
void TVVirtualTree::ChildrenChanging(TVNode* node) {
  // Any earlier pending node is settled first, since only one node can be pending at a time.
  Sync();
  // The node keeps its expanded flag: its rows leave the ancestors' counts now, and Sync brings
  // them back with the new child count.
  if (node != RootNode() && node->Expanded()) {
    EnsureRecord(node);
    AddToAncestors(node, -int64_t(Visible(node)));
  }
  // These records describe children that are about to move or go away.
  FreeRecordsBelow(node);
  const TVNode* focused = m_focused;
  // Focus and selection inside the subtree would dangle once the children change. The node itself
  // stays valid, so it may keep them.
  for (TVNode** reference : {&m_focused, &m_selected}) {
    if (*reference != nullptr && *reference != node && TVNodeStore::IsDescendantOrSelf(*reference, node))
      *reference = nullptr;
  }
  if (focused != nullptr && m_focused == nullptr) {
    // The owner hears of the lost focus once the change is done (it may read the tree), unless
    // a node is focused before that.
    m_focusDropped = true;
    // SetFocusedNode clears m_focusDropped, so focusing a node before this lambda runs cancels the
    // notice.
    QMetaObject::invokeMethod(this, [this] {
      if (!m_focusDropped) return;
      m_focusDropped = false;
      DoFocusChanged(nullptr);
      if (OnFocusChanged) OnFocusChanged(nullptr);
    }, Qt::QueuedConnection);
  }
  DoChildrenChanging(node);
  // Counts stay stale until Sync runs; readers that depend on them call Sync first.
  m_pending = node;
  // Inside BeginUpdate and EndUpdate the repaint waits for EndUpdate. Otherwise it is queued, so
  // it runs after the store has finished the change.
  if (m_updateCount == 0) QMetaObject::invokeMethod(this, [this] { Changed(); }, Qt::QueuedConnection);
}

// Puts the pending node's rows back into its ancestors' counts, or closes the node if it was left
// with no children.
void TVVirtualTree::Sync() {
  TVNode* node = m_pending;
  if (node == nullptr) return;
  m_pending = nullptr;
  // A closed node adds no rows to its ancestors, so only an open one needs work.
  if (node != RootNode() && node->Expanded()) {
    if (node->ChildCount == 0) {
      node->SetState(vnsExpanded, false);
    } else {
      EnsureRecord(node);
      AddToAncestors(node, int64_t(Visible(node)));
    }
  }
}

void TVVirtualTree::Changed() {
  // Deferred while an update is open; EndUpdate calls this again when the count returns to zero.
  if (m_updateCount > 0) return;
  Sync();
  UpdateScrollBars();
  viewport()->update();
}

void TVVirtualTree::BeginUpdate() { ++m_updateCount; }

void TVVirtualTree::EndUpdate() {
  // An extra EndUpdate, with the count already at zero, does nothing.
  if (m_updateCount > 0 && --m_updateCount == 0) Changed();
}

// ---- expansion ----

bool TVVirtualTree::Expand(TVNode* node) {
  if (!ScanChildren(node)) return false;
  MarkExpanded(node);
  return true;
}

bool TVVirtualTree::ScanChildren(TVNode* node) {
  // Settles any pending change before the node's flags are read.
  Sync();
  if (node == nullptr || node == RootNode()) return false;
  if (node->Expanded()) return true;
  // The hook may fill the node's children through the store, which makes the node pending. The
  // second Sync settles that before ChildCount is read.
  if (!DoExpanding(node)) return false;
  Sync();
  // A node whose hook produced no children is not opened.
  return node->ChildCount > 0;
}

void TVVirtualTree::MarkExpanded(TVNode* node) {
  Sync();
  // Does nothing for the root, an open node or a node without children, so calling this twice
  // never adds the rows twice.
  if (node == nullptr || node == RootNode() || node->Expanded() || node->ChildCount == 0) return;
  EnsureRecord(node);
  // The flag goes on before Visible is read, because a closed node counts zero rows.
  node->SetState(vnsExpanded, true);
  AddToAncestors(node, int64_t(Visible(node)));
  Changed();
}

// Opens top and all of its descendants that are flagged as having children, depth first, without
// recursion.
void TVVirtualTree::ExpandSubtree(TVNode* top) {
  Sync();
  DoExpandingSubtree(top);
  // Each node is met twice: first to scan it and queue its children, then, once they are all
  // done, to mark it expanded.
  struct TStep {
    TVNode* Node;
    bool ChildrenDone;
  };
  // top may be the root. The root is never scanned or marked itself; only its children are walked.
  std::vector<TStep> stack{{top, false}};
  while (!stack.empty()) {
    TVNode* node = stack.back().Node;
    if (stack.back().ChildrenDone) {
      stack.pop_back();
      // Children are marked before their parent. While the parent is still closed, each child's
      // AddToAncestors stops at the parent, and the parent's own count then takes in all their
      // rows at once.
      MarkExpanded(node);
      continue;
    }
    stack.back().ChildrenDone = true;
    // A node that the hook refuses, or that ends up with no children, stays closed, and its
    // subtree is skipped.
    if (node != RootNode() && !ScanChildren(node)) {
      stack.pop_back();
      continue;
    }
    // Pushed last to first, so the first child is handled first. Only children flagged as having
    // children are visited.
    for (uint32_t i = node->ChildCount; i-- > 0;)
      if (node->Child(i)->HasChildren()) stack.push_back({node->Child(i), false});
  }
}

void TVVirtualTree::Collapse(TVNode* node) {
  Sync();
  if (node == nullptr || node == RootNode() || !node->Expanded()) return;
  // The hook may veto the collapse, or free the children. If it frees them, Sync has already
  // closed the node and no rows are left to remove.
  if (!DoCollapsing(node)) return;
  Sync();
  if (!node->Expanded()) return;  // the hook freed its children
  // Read while the node is still open, since Visible counts zero once the flag is off. The records
  // below are kept, so reopening restores the inner open nodes and their counts.
  const uint64_t rows = Visible(node);
  node->SetState(vnsExpanded, false);
  AddToAncestors(node, -int64_t(rows));
  // The focus never stays inside a closed subtree.
  if (m_focused != nullptr && m_focused != node && TVNodeStore::IsDescendantOrSelf(m_focused, node)) MoveFocus(node);
  // The selection also moves to the closed node, so it never points at a hidden row.
  if (m_selected != nullptr && m_selected != node && TVNodeStore::IsDescendantOrSelf(m_selected, node)) m_selected = node;
  Changed();
}

void TVVirtualTree::ToggleNode(TVNode* node) {
  if (node == nullptr) return;
  if (node->Expanded())
    Collapse(node);
  else
    Expand(node);
}

// Default hooks: a node expands when it is flagged as having children or already has some, and
// collapsing is always allowed.
bool TVVirtualTree::DoExpanding(TVNode* node) { return node->HasChildren() || node->ChildCount > 0; }
bool TVVirtualTree::DoCollapsing(TVNode*) { return true; }
void TVVirtualTree::DoExpandingSubtree(TVNode*) {}
void TVVirtualTree::DoChildrenChanging(TVNode*) {}
void TVVirtualTree::DoFocusChanged(TVNode*) {}

// ---- geometry ----

void TVVirtualTree::SetDefaultNodeHeight(int heightAt96Dpi) {
  // Takes a height given at 96 DPI, scales it and keeps it at least 1: 22 at scale 1.5 gives 33.
  m_nodeHeight = std::max(1, int(std::lround(heightAt96Dpi * m_scale)));
  Changed();
}

uint64_t TVVirtualTree::VisibleCount() {
  Sync();
  return Visible(RootNode());
}

uint64_t TVVirtualTree::RecordBytes() const {
  // Counts capacities, not sizes, of the record list, the free-slot list and each Kids list.
  uint64_t bytes = m_records.capacity() * sizeof(TRecord) + m_freeRecords.capacity() * sizeof(uint32_t);
  for (const TRecord& record : m_records) bytes += record.Kids.capacity() * sizeof(uint32_t);
  return bytes;
}

bool TVVirtualTree::IsVisible(const TVNode* node) const {
  // The root is never drawn. A node is visible only when every ancestor below the root is open,
  // and a parent chain that ends before reaching the root counts as not visible.
  if (node == nullptr || node == m_store.Root()) return false;
  for (const TVNode* parent = node->Parent; parent != m_store.Root(); parent = parent->Parent)
    if (parent == nullptr || !parent->Expanded()) return false;
  return true;
}

int TVVirtualTree::GetNodeLevel(const TVNode* node) const {
  // Children of the root are level 0; the root itself is -1.
  int level = -1;
  for (const TVNode* current = node; current != nullptr && current != m_store.Root(); current = current->Parent) ++level;
  return level;
}

int64_t TVVirtualTree::GetVisibleRow(const TVNode* node) {
  Sync();
  // While painting, the row being drawn is already known, so hooks that ask for it need no walk.
  if (node != nullptr && node == m_paintNode) return int64_t(m_paintRow);
  if (!IsVisible(node)) return -1;
  // On each level, adds the rows before current among its siblings, plus one for the parent's own
  // row when the parent is not the root.
  uint64_t row = 0;
  for (const TVNode* current = node; current != RootNode(); current = current->Parent) {
    const TVNode* parent = current->Parent;
    uint64_t before = current->Index;
    if (TRecord* record = Record(parent)) {
      const auto& prefix = Prefix(parent, *record);
      const auto j = std::lower_bound(record->Kids.begin(), record->Kids.end(), current->Index) - record->Kids.begin();
      // lower_bound finds the first recorded kid at or after current, so prefix[j] sums the rows
      // of the open siblings before it. Example: root kids [2] showing 3 rows, node = child 1 of
      // child 2: 1 + 1 on the lower level, then 2 + 0 at the root, giving row 4.
      before += prefix[size_t(j)];
    }
    row += before + (parent != RootNode() ? 1 : 0);
  }
  return int64_t(row);
}

int64_t TVVirtualTree::GetNodeTopPixels(const TVNode* node) {
  const int64_t row = GetVisibleRow(node);
  // Kept as int64, because rows times height can exceed an int.
  return row < 0 ? -1 : row * m_nodeHeight;
}

TVNode* TVVirtualTree::GetNodeAtRow(uint64_t row) {
  Sync();
  TVNode* node = RootNode();
  // Rows count from 0 at the root's first child, and row is relative to node's children at every
  // level.
  if (row >= Visible(node)) return nullptr;
  for (;;) {
    uint64_t extraBefore = 0;
    TVNode* descend = nullptr;
    if (TRecord* record = Record(node); record != nullptr && !record->Kids.empty()) {
      const auto& prefix = Prefix(node, *record);
      const auto& kids = record->Kids;
      // The last kid whose row starts at or before row: starts grow with j.
      size_t low = 0, high = kids.size();
      // A kid's start row is its index plus the rows added by earlier open kids.
      while (low < high) {
        const size_t mid = (low + high) / 2;
        if (kids[mid] + prefix[mid] <= row)
          low = mid + 1;
        else
          high = mid;
      }
      // Example: root children 0 to 9, with child 2 open and showing 3 rows, give kids [2] and
      // prefix [0, 3]. Row 4 falls in child 2's subtree as its row 1. Row 6 lies past that
      // subtree, and 6 - 3 gives child 3.
      if (low > 0) {
        const size_t j = low - 1;
        const uint64_t start = kids[j] + prefix[j];
        const uint64_t rows = prefix[j + 1] - prefix[j];
        if (row == start) return node->Children + kids[j];
        // The subtree's rows run from start + 1 to start + rows, and row is rebased to its first
        // row.
        if (row <= start + rows) {
          row -= start + 1;
          descend = node->Children + kids[j];
        } else {
          // Past that kid's subtree: the rows of it and of earlier open kids are removed to get a
          // plain sibling index.
          extraBefore = prefix[j + 1];
        }
      }
    }
    if (descend != nullptr) {
      node = descend;
      continue;
    }
    const uint64_t index = row - extraBefore;
    return index < node->ChildCount ? node->Children + index : nullptr;
  }
}

TVNode* TVVirtualTree::GetNodeAt(QPoint viewportPos) {
  if (viewportPos.y() < 0) return nullptr;
  // Negative y is rejected first, because integer division would truncate it to the view's first
  // row.
  return GetNodeAtRow(m_topRow + uint64_t(viewportPos.y() / m_nodeHeight));
}

QRect TVVirtualTree::GetRowRect(const TVNode* node) {
  const int64_t row = GetVisibleRow(node);
  if (row < 0) return QRect();
  const int64_t top = (row - int64_t(m_topRow)) * m_nodeHeight;
  // Clamped to half the int range, so a row far off screen still gives a QRect whose coordinates
  // do not overflow.
  const int64_t clamped = std::clamp<int64_t>(top, std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::max() / 2);
  // Spans the wider of the viewport and the painted content, shifted by the horizontal scroll.
  return QRect(-horizontalScrollBar()->value(), int(clamped), std::max(viewport()->width(), m_contentWidth), m_nodeHeight);
}

TVNode* TVVirtualTree::GetFirstVisible() {
  // Top-level rows are always shown.
  return RootNode()->ChildCount > 0 ? RootNode()->Children : nullptr;
}

TVNode* TVVirtualTree::GetLastVisible() {
  // Follows the last child of each open node, with the root counting as open.
  TVNode* node = RootNode();
  while ((node == RootNode() || node->Expanded()) && node->ChildCount > 0) node = node->Children + node->ChildCount - 1;
  return node == RootNode() ? nullptr : node;
}

TVNode* TVVirtualTree::GetNextVisible(TVNode* node) {
  if (node == nullptr) return nullptr;
  // Pre-order: goes into an open node's children, or else to the next sibling of the nearest
  // ancestor that has one.
  if (node->Expanded() && node->ChildCount > 0) return node->Children;
  for (; node != nullptr && node != RootNode(); node = node->Parent) {
    if (TVNode* next = node->NextSibling()) return next;
  }
  return nullptr;
}

TVNode* TVVirtualTree::GetPreviousVisible(TVNode* node) {
  if (node == nullptr || node == RootNode()) return nullptr;
  // The predecessor of a first child is its parent, or nothing at the top level.
  if (node->Index == 0) return node->Parent == RootNode() ? nullptr : node->Parent;
  // Otherwise it is the deepest last visible descendant of the previous sibling.
  TVNode* previous = node->Parent->Children + node->Index - 1;
  while (previous->Expanded() && previous->ChildCount > 0) previous = previous->Children + previous->ChildCount - 1;
  return previous;
}

// At least one row, even in a viewport shorter than a row.
int TVVirtualTree::RowsPerPage() const { return std::max(1, viewport()->height() / m_nodeHeight); }

void TVVirtualTree::SetTopRow(uint64_t row) {
  // The top row never leaves less than a full page below it: with 100 rows and 20 per page, asking
  // for row 95 gives 80.
  const uint64_t count = VisibleCount();
  const uint64_t page = uint64_t(RowsPerPage());
  const uint64_t last = count > page ? count - page : 0;
  m_topRow = std::min(row, last);
  {
    // setValue triggers scrollContentsBy; the flag stops that from overwriting m_topRow with the
    // value capped at the int range.
    const TSettingScrollBar setting(m_settingScrollBar);
    verticalScrollBar()->setValue(int(std::min<uint64_t>(m_topRow, uint64_t(std::numeric_limits<int>::max()))));
  }
  viewport()->update();
}

void TVVirtualTree::ScrollIntoView(TVNode* node, bool center) {
  const int64_t row = GetVisibleRow(node);
  if (row < 0) return;
  const int64_t page = RowsPerPage();
  if (center) {
    // Centering puts the row (page - 1) / 2 rows below the top: with 21 rows a page, row 50 gives
    // top row 40.
    SetTopRow(uint64_t(std::max<int64_t>(0, row - (page - 1) / 2)));
  } else if (row < int64_t(m_topRow)) {
    SetTopRow(uint64_t(row));
  } else if (row >= int64_t(m_topRow) + page) {
    // Scrolls just enough to bring the row onto the page's last line.
    SetTopRow(uint64_t(row - page + 1));
  }
}

void TVVirtualTree::UpdateScrollBars() {
  const uint64_t count = Visible(RootNode());
  const int page = RowsPerPage();
  const uint64_t last = count > uint64_t(page) ? count - uint64_t(page) : 0;
  // The vertical scroll bar counts rows: ten million rows of 44 px exceed an int of pixels.
  QScrollBar* vertical = verticalScrollBar();
  // No signal blocker: the scroll area shows and hides the bar on its range change.
  const TSettingScrollBar setting(m_settingScrollBar);
  vertical->setRange(0, int(std::min<uint64_t>(last, uint64_t(std::numeric_limits<int>::max()))));
  vertical->setPageStep(page);
  // Keeps the top row in range after rows went away or the page grew.
  m_topRow = std::min(m_topRow, last);
  vertical->setValue(int(std::min<uint64_t>(m_topRow, uint64_t(std::numeric_limits<int>::max()))));
  QScrollBar* horizontal = horizontalScrollBar();
  // The horizontal range follows m_contentWidth, which grows as wider rows are painted.
  horizontal->setRange(0, std::max(0, m_contentWidth - viewport()->width()));
  horizontal->setPageStep(viewport()->width());
  horizontal->setSingleStep(m_indent);
}

void TVVirtualTree::scrollContentsBy(int, int) {
  // The bar's value is capped at an int; while the tree sets it, m_topRow already holds the row.
  if (!m_settingScrollBar) m_topRow = uint64_t(verticalScrollBar()->value());
  viewport()->update();
}

void TVVirtualTree::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A new size changes the page, and with it both ranges.
  UpdateScrollBars();
}

// ---- focus and selection ----

void TVVirtualTree::SetFocusedNode(TVNode* node) {
  // The root cannot hold the focus, so it maps to no focus.
  if (node == RootNode()) node = nullptr;
  if (node == m_focused) return;
  m_focused = node;
  // Cancels any queued notice of dropped focus, because the owner hears of this node instead.
  m_focusDropped = false;
  DoFocusChanged(node);
  if (OnFocusChanged) OnFocusChanged(node);
  viewport()->update();
}

void TVVirtualTree::SetSelected(TVNode* node, bool on) {
  // The selection holds one node; turning off a node that is not selected leaves it unchanged.
  if (node == nullptr || node == RootNode()) return;
  if (on)
    m_selected = node;
  else if (m_selected == node)
    m_selected = nullptr;
  viewport()->update();
}

// Keyboard navigation: focus, select and scroll minimally. A null target, past either end, is
// ignored.
void TVVirtualTree::MoveFocus(TVNode* node) {
  if (node == nullptr) return;
  SetFocusedNode(node);
  SetSelected(node, true);
  ScrollIntoView(node, false);
}

bool TVVirtualTree::IncrementalSearch(const std::string& text) {
  if (text.empty() || RootNode()->ChildCount == 0) return false;
  // Starts at the focused node itself, so a longer prefix that still matches keeps the current
  // row.
  TVNode* start = m_focused != nullptr ? m_focused : RootNode()->Children;
  TVNode* node = start;
  // Wraps from the last node to the first top-level node, and stops after one full circle.
  do {
    if (StartsWithCaseBlind(GetText(node), text)) {
      // Show the found node: open every closed ancestor, top first.
      std::vector<TVNode*> closed;
      for (TVNode* parent = node->Parent; parent != RootNode(); parent = parent->Parent)
        if (!parent->Expanded()) closed.push_back(parent);
      for (auto it = closed.rbegin(); it != closed.rend(); ++it) Expand(*it);
      // If an ancestor's hook refused to open, the node stays hidden and the search ends without
      // moving the focus.
      if (!IsVisible(node)) return false;
      SetFocusedNode(node);
      SetSelected(node, true);
      ScrollIntoView(node, true);
      return true;
    }
    node = NextInTree(node);
    if (node == nullptr) node = RootNode()->Children;
  } while (node != start);
  return false;
}

// ---- input ----

void TVVirtualTree::keyPressEvent(QKeyEvent* event) {
  TVNode* focused = m_focused;
  // Also settles pending changes before any row is read. With no rows, keys go to the scroll
  // area's default handling.
  const uint64_t count = VisibleCount();
  if (count == 0) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  auto goToRow = [this](int64_t row) { MoveFocus(GetNodeAtRow(uint64_t(row))); };
  // -1 when nothing is focused.
  const int64_t row = focused != nullptr ? GetVisibleRow(focused) : -1;
  switch (event->key()) {
    // With nothing focused, both Up and Down start at the first row.
    case Qt::Key_Down: focused != nullptr ? MoveFocus(GetNextVisible(focused)) : MoveFocus(GetFirstVisible()); break;
    case Qt::Key_Up: focused != nullptr ? MoveFocus(GetPreviousVisible(focused)) : MoveFocus(GetFirstVisible()); break;
    case Qt::Key_Home: MoveFocus(GetFirstVisible()); break;
    case Qt::Key_End: MoveFocus(GetLastVisible()); break;
    // Example: from row 5, with 20 rows a page and 12 rows in all, this lands on row 11, the last.
    // With no focus it counts from row 0.
    case Qt::Key_PageDown: goToRow(std::min<int64_t>(int64_t(count) - 1, std::max<int64_t>(row, 0) + RowsPerPage())); break;
    // Never goes above row 0.
    case Qt::Key_PageUp: goToRow(std::max<int64_t>(0, row - RowsPerPage())); break;
    case Qt::Key_Right:
      if (focused == nullptr) break;
      // Right opens a closed node, or steps into an open node's first child.
      if (!focused->Expanded()) Expand(focused);
      else if (focused->ChildCount > 0) MoveFocus(focused->Children);
      break;
    case Qt::Key_Left:
      if (focused == nullptr) break;
      // Left closes an open node, or otherwise steps to the parent, unless the parent is the root.
      if (focused->Expanded()) Collapse(focused);
      else if (focused->Parent != RootNode()) MoveFocus(focused->Parent);
      break;
    case Qt::Key_Plus:
      if (focused != nullptr) Expand(focused);
      break;
    case Qt::Key_Minus:
      if (focused != nullptr) Collapse(focused);
      break;
    default: {
      const QString typed = event->text();
      // Empty text, non-printing keys and Control- or Alt-modified keys are left to the scroll
      // area, so shortcuts still work.
      if (typed.isEmpty() || !typed.at(0).isPrint() || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
      }
      // A pause longer than a second starts a new search text; quicker keys extend the current
      // one.
      if (!m_searchTimer.isValid() || m_searchTimer.elapsed() > IncrementalSearchTimeoutMs) m_searchText.clear();
      m_searchTimer.start();
      // Stored as UTF-8, the bytes that StartsWithCaseBlind compares.
      m_searchText += typed.toStdString();
      IncrementalSearch(m_searchText);
      break;
    }
  }
  event->accept();
}

// The button column is one indent wide at the node's level. It is measured in content coordinates,
// so the horizontal scroll is added back. Only nodes flagged as having children have a button.
bool TVVirtualTree::IsOnButton(TVNode* node, QPoint viewportPos) {
  if (node == nullptr || !node->HasChildren()) return false;
  const int x = viewportPos.x() + horizontalScrollBar()->value();
  const int left = m_margin + GetNodeLevel(node) * m_indent;
  return x >= left && x < left + m_indent;
}

void TVVirtualTree::mousePressEvent(QMouseEvent* event) {
  TVNode* node = GetNodeAt(event->position().toPoint());
  // A left press on the button toggles the node at once and does not move the focus.
  if (event->button() == Qt::LeftButton && IsOnButton(node, event->position().toPoint())) {
    ToggleNode(node);
    event->accept();
    return;
  }
  // Right presses focus and select the row just as left presses do.
  if (node != nullptr && (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)) {
    SetFocusedNode(node);
    SetSelected(node, true);
  }
  event->accept();
}

void TVVirtualTree::mouseDoubleClickEvent(QMouseEvent* event) {
  TVNode* node = GetNodeAt(event->position().toPoint());
  // Excluded on the button, where the first press has already toggled the node; otherwise a double
  // click there would toggle it back.
  if (event->button() == Qt::LeftButton && node != nullptr && !IsOnButton(node, event->position().toPoint())) ToggleNode(node);
  event->accept();
}

void TVVirtualTree::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

QMenu* TVVirtualTree::PopupMenuAt(QPoint viewportPos) {
  TVNode* node = GetNodeAt(viewportPos);
  QMenu* menu = DoGetPopupMenu(node, viewportPos);
  // DoPopup runs only when a menu is going to be shown.
  if (menu != nullptr) DoPopup(node, viewportPos);
  return menu;
}

void TVVirtualTree::contextMenuEvent(QContextMenuEvent* event) {
  // A mouse's event comes through the viewport, in its coordinates; the keyboard's comes to
  // the scroll area itself.
  const QPoint pos = event->reason() == QContextMenuEvent::Mouse ? event->pos() : viewport()->mapFrom(this, event->pos());
  // Shown at the event's screen position; nothing appears when no menu is given.
  if (QMenu* menu = PopupMenuAt(pos)) menu->popup(event->globalPos());
  event->accept();
}

QString TVVirtualTree::HintAt(QPoint viewportPos) {
  TVNode* node = GetNodeAt(viewportPos);
  // Points below the last row have no hint.
  return node == nullptr ? QString() : DoGetHint(node);
}

bool TVVirtualTree::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString hint = HintAt(help->pos());
    // A tooltip's text is taken for markup when it looks like it; the hint is plain text.
    if (hint.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), QStringLiteral("<p style=\"white-space:pre\">") + hint.toHtmlEscaped() + QStringLiteral("</p>"),
                         viewport());
    // The event is consumed even when there is no hint, so it never reaches the base handler.
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void TVVirtualTree::focusInEvent(QFocusEvent* event) {
  // The selection colors depend on focus, so the rows are repainted.
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void TVVirtualTree::focusOutEvent(QFocusEvent* event) {
  // The selection colors depend on focus, so the rows are repainted.
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

// Default hooks: no hint, no menu, no popup work and empty text.
QString TVVirtualTree::DoGetHint(TVNode*) { return QString(); }
QMenu* TVVirtualTree::DoGetPopupMenu(TVNode*, QPoint) { return nullptr; }
void TVVirtualTree::DoPopup(TVNode*, QPoint) {}
std::string TVVirtualTree::DoGetText(TVNode*) { return std::string(); }

// ---- painting ----

QString TVVirtualTree::DisplayText(const std::string& text) {
  // Example: if a two-byte character sits at bytes 4095 and 4096, byte 4096 is a continuation
  // byte, so the cut moves back to 4095 and the whole character is dropped.
  size_t length = std::min(text.size(), DisplayTextLimit);
  // Never split a UTF-8 sequence: step back over continuation bytes.
  if (length < text.size())
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return QString::fromUtf8(text.data(), qsizetype(length));
}

// Default: no custom background, so PaintRow fills with the palette's base color.
void TVVirtualTree::DoBeforeItemErase(QPainter&, TVNode*, const QRect&, TColor&, bool&) {}

void TVVirtualTree::DoBeforeDrawTreeLine(TVNode*, int) {}

void TVVirtualTree::DrawDottedHorzLine(QPainter& painter, TVNode*, int left, int right, int top) {
  // Tree lines are dotted, in the palette's Mid color.
  painter.setPen(QPen(palette().color(QPalette::Mid), 1, Qt::DotLine));
  painter.drawLine(left, top, right, top);
}

void TVVirtualTree::DrawDottedVertLine(QPainter& painter, TVNode*, int top, int bottom, int left) {
  painter.setPen(QPen(palette().color(QPalette::Mid), 1, Qt::DotLine));
  painter.drawLine(left, top, left, bottom);
}

// Draws a square with a minus sign; closed nodes also get the vertical bar, which turns it into a
// plus.
void TVVirtualTree::PaintNodeButton(QPainter& painter, TVNode* node, const QRect& buttonRect) {
  painter.setPen(QPen(palette().color(QPalette::Dark), 1));
  painter.setBrush(palette().color(QPalette::Base));
  // Shrunk by one pixel, so the 1-pixel outline stays inside buttonRect.
  painter.drawRect(buttonRect.adjusted(0, 0, -1, -1));
  const QPoint c = buttonRect.center();
  // The arms stop 2 pixels inside the half width: a 9-pixel button has arms of 2, a 15-pixel one
  // arms of 5.
  const int arm = buttonRect.width() / 2 - 2;
  painter.setPen(QPen(palette().color(QPalette::Text), 1));
  painter.drawLine(c.x() - arm, c.y(), c.x() + arm, c.y());
  if (!node->Expanded()) painter.drawLine(c.x(), c.y() - arm, c.x(), c.y() + arm);
}

void TVVirtualTree::DoPaintText(QPainter& painter, TVNode*, const QString& text, const QRect& cellRect) {
  painter.drawText(cellRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

void TVVirtualTree::PaintRow(QPainter& painter, TVNode* node, int top) {
  const int h = m_nodeHeight;
  const int xOffset = -horizontalScrollBar()->value();
  // Rows span the wider of the viewport and the widest content painted so far.
  const int width = std::max(viewport()->width(), m_contentWidth);
  const QRect itemRect(xOffset, top, width, h);

  TColor color = 0;
  bool erase = false;
  // The hook picks a background color by setting erase and color.
  DoBeforeItemErase(painter, node, itemRect, color, erase);
  painter.fillRect(itemRect, erase ? ToQColor(color) : palette().color(QPalette::Base));

  const bool selected = node == m_selected;
  if (selected) {
    // Colors differ with and without keyboard focus; the focus events repaint for this.
    const bool active = hasFocus();
    const QColor fill = ToQColor(active ? FocusedSelectionColor : UnfocusedSelectionColor);
    const QColor border = ToQColor(active ? FocusedSelectionBorderColor : UnfocusedSelectionBorderColor);
    painter.save();
    // Antialiasing is used only when the corners are rounded.
    painter.setRenderHint(QPainter::Antialiasing, SelectionCurveRadius > 0);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    // Inset by half a pixel, so the 1-pixel border lies on whole pixels instead of blurring across
    // two.
    painter.drawRoundedRect(QRectF(itemRect).adjusted(0.5, 0.5, -0.5, -0.5), SelectionCurveRadius, SelectionCurveRadius);
    painter.restore();
  }

  // Tree lines: one column per level; a column carries a vertical line through the row when the
  // ancestor on that level has a later sibling.
  const int level = GetNodeLevel(node);
  const int mid = top + h / 2;
  // ancestors[i] is the ancestor on level i, and ancestors[level] is the node itself.
  std::vector<TVNode*> ancestors(size_t(level + 1));
  {
    TVNode* current = node;
    for (int i = level; i >= 0; --i, current = current->Parent) ancestors[size_t(i)] = current;
  }
  painter.save();
  for (int i = 0; i <= level; ++i) {
    // Column centers sit at the margin plus i indents plus half an indent.
    const int x = xOffset + m_margin + i * m_indent + m_indent / 2;
    TVNode* ancestor = ancestors[size_t(i)];
    const bool hasNext = ancestor->NextSibling() != nullptr;
    if (i < level) {
      // An ancestor with no later sibling has already ended its line above this row.
      if (!hasNext) continue;
      DoBeforeDrawTreeLine(node, i);
      DrawDottedVertLine(painter, node, top, top + h, x);
      continue;
    }
    DoBeforeDrawTreeLine(node, i);
    // The very first row has nothing above it, so its line starts at the middle. A last child's
    // line ends at the middle.
    const bool first = i == 0 && node->Index == 0;
    DrawDottedVertLine(painter, node, first ? mid : top, hasNext ? top + h : mid, x);
    // A horizontal stub joins the vertical line at the row's middle, toward the button and text.
    DrawDottedHorzLine(painter, node, x, x + m_indent / 2 + 1, mid);
  }
  painter.restore();

  const int columnLeft = xOffset + m_margin + level * m_indent;
  if (node->HasChildren()) {
    // At least 9 pixels, scaled, and made odd by |1 so it has a center pixel: at scale 1.5,
    // lround(13.5) is 14, which becomes 15.
    const int size = std::max(9, int(std::lround(9 * m_scale))) | 1;
    // Centered both in the node's own column and in the row.
    const QRect button(columnLeft + (m_indent - size) / 2, top + (h - size) / 2, size, size);
    painter.save();
    PaintNodeButton(painter, node, button);
    painter.restore();
  }

  const int textLeft = columnLeft + m_indent + m_textMargin;
  const QString text = DisplayText(GetText(node));
  const int textWidth = painter.fontMetrics().horizontalAdvance(text);
  // The cell reaches the row's right end, or goes past it when the text is wider.
  const QRect cellRect(textLeft, top, std::max(textWidth + m_textMargin, width - textLeft), h);
  // m_contentWidth is kept in content coordinates, hence - xOffset; painting only ever grows it.
  m_contentWidth = std::max(m_contentWidth, textLeft - xOffset + textWidth + m_textMargin);
  painter.save();
  QColor textColor = palette().color(QPalette::Text);
  // clDefault keeps the palette's text color on selected rows.
  if (selected && SelectionTextColor != clDefault) textColor = ToQColor(SelectionTextColor);
  painter.setPen(textColor);
  DoPaintText(painter, node, text, cellRect);
  painter.restore();
}

void TVVirtualTree::paintEvent(QPaintEvent*) {
  // Settles pending changes before any row is looked up.
  Sync();
  QPainter painter(viewport());
  painter.setFont(font());
  const int h = m_nodeHeight;
  const int contentWidthBefore = m_contentWidth;
  int top = 0;
  // One lookup finds the top row; GetNextVisible then steps row by row, which is cheaper than a
  // lookup for each row.
  TVNode* node = GetNodeAtRow(m_topRow);
  uint64_t row = m_topRow;
  for (; node != nullptr && top < viewport()->height(); node = GetNextVisible(node), top += h, ++row) {
    // Lets GetVisibleRow answer at once for the row being drawn, if hooks ask for it.
    m_paintNode = node;
    m_paintRow = row;
    PaintRow(painter, node, top);
  }
  m_paintNode = nullptr;
  // Below the last row, the rest is filled with the base color, because the viewport does not fill
  // itself.
  if (top < viewport()->height()) painter.fillRect(QRect(0, top, viewport()->width(), viewport()->height() - top), palette().color(QPalette::Base));
  // The new width reaches the horizontal bar after this paint event, not from inside it.
  if (m_contentWidth != contentWidthBefore)
    QMetaObject::invokeMethod(this, [this] { UpdateScrollBars(); }, Qt::QueuedConnection);
}

}  // namespace kv
