#include "viewer/qt/tree_viewer.h"

#include <QMenu>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <optional>

#include "platform/qt/qt_color.h"
#include "viewer/provider.h"
#include "viewer/string_finder.h"

namespace kv {

TKClassTable<TKViewerFactory> ViewerClasses{};

TKViewer::TKViewer(QWidget* owner) : TVVirtualTree(owner) {
  SetDefaultNodeHeight(22);
  FocusedSelectionColor = 0xFFCF9E;
  FocusedSelectionBorderColor = 0xFFCF9E;
  UnfocusedSelectionColor = 0xD9D9D9;
  UnfocusedSelectionBorderColor = 0xD9D9D9;
  SelectionTextColor = clDefault;
  SelectionCurveRadius = 2;
  setAcceptDrops(false);
  // Derived controls add their items in their own constructor: a virtual call here would not
  // reach them yet.
  TKViewer::CreatePopupMenu();
}

TKViewer::~TKViewer() = default;

void TKViewer::CreatePopupMenu() {
  if (m_popupMenu == nullptr) m_popupMenu = new QMenu(this);
}

void TKViewer::SelectNode(TVNode* node) {
  if (node == nullptr || node == RootNode()) return;
  ClearSelection();
  SetSelected(node, true);
  SetFocusedNode(node);
  ScrollIntoView(node, true);
}

void TKViewer::ClearFindCache() { m_cachedRegex.reset(); }

int64_t TKViewer::GetNodeTop(TVNode* node) { return GetNodeTopPixels(node); }

int64_t TKViewer::GetNodeRow(TVNode* node) {
  const int64_t top = GetNodeTop(node);
  return top < 0 ? -1 : top / DefaultNodeHeight();
}

std::vector<TVNode*> TKViewer::GetNodeAncestors(TVNode* node) {
  std::vector<TVNode*> nodes;
  for (TVNode* current = node; current != nullptr && current != RootNode(); current = current->Parent)
    nodes.push_back(current);
  std::reverse(nodes.begin(), nodes.end());
  return nodes;
}

// ---- expansion and release ----

bool TKViewer::DoExpanding(TVNode* node) {
  if (!node->HasChildren()) return false;
  if (node->ChildCount == 0) {
    if (Provider == nullptr) return false;
    // A scan that stops at a member or item it cannot read keeps the rows read before it, and
    // they are what the container shows, at this expansion as at every later one: a refusal
    // here would leave them to appear only when the node is tried again. A scan that reads
    // nothing is refused every time.
    const bool complete = Provider->ScanNode(node);
    return complete || node->ChildCount > 0;
  }
  std::erase(m_collapsedNodes, node);
  return true;
}

void TKViewer::DoExpandingSubtree(TVNode* node) {
  if (Provider != nullptr) Provider->ScanSubtree(node);
}

bool TKViewer::DoCollapsing(TVNode* node) {
  std::erase(m_collapsedNodes, node);
  m_collapsedNodes.push_back(node);
  if (m_collapsedNodes.size() >= 3) {
    TVNode* oldest = m_collapsedNodes.front();
    m_collapsedNodes.erase(m_collapsedNodes.begin());
    // Only nodes shown can be collapsed, so the oldest is never above node; freeing an ancestor
    // would free node itself under the caller.
    if (!TVNodeStore::IsDescendantOrSelf(node, oldest)) SetChildCount(oldest, 0);
  }
  return true;
}

void TKViewer::DoChildrenChanging(TVNode* node) {
  std::erase_if(m_collapsedNodes, [&](TVNode* collapsed) {
    return collapsed != node && TVNodeStore::IsDescendantOrSelf(collapsed, node);
  });
  if (View != nullptr) View->ForgetNodesBelow(node);
}

void TKViewer::CollapseCurrentLevel() {
  TVNode* parent = RootNode();
  if (TVNode* focused = FocusedNode(); focused != nullptr && focused->Parent != RootNode()) parent = focused->Parent->Parent;
  if (parent->ChildCount == 0) return;
  SetTreeState(vtsCollapsing, true);
  BeginUpdate();
  // Collapsing may free the oldest collapsed node's children, never this level's block.
  for (uint32_t i = 0; i < parent->ChildCount; ++i)
    if (parent->Children[i].Expanded()) ToggleNode(parent->Children + i);
  EndUpdate();
  SetTreeState(vtsCollapsing, false);
}

void TKViewer::UncollapseNextLevel() {
  TVNode* parent = FocusedNode() != nullptr ? FocusedNode()->Parent : RootNode();
  if (parent->ChildCount == 0) return;
  SetTreeState(vtsExpanding, true);
  BeginUpdate();
  for (uint32_t i = 0; i < parent->ChildCount; ++i)
    if (!parent->Children[i].Expanded()) ToggleNode(parent->Children + i);
  EndUpdate();
  SetTreeState(vtsExpanding, false);
}

// ---- painting ----

void TKViewer::DoBeforeItemErase(QPainter&, TVNode* node, const QRect&, TColor& color, bool& erase) {
  if (ContentEvenColor == ContentOddColor)
    color = ContentEvenColor;
  else
    color = (GetNodeRow(node) % 2 != 0) ? ContentOddColor : ContentEvenColor;
  erase = true;
}

void TKViewer::DoBeforeDrawTreeLine(TVNode*, int level) { LineLevel = level; }

void TKViewer::DrawDottedHorzLine(QPainter& painter, TVNode* node, int left, int right, int top) {
  DrawTreeLine(painter, node, true, LineLevel, left, top, right, top);
}

void TKViewer::DrawDottedVertLine(QPainter& painter, TVNode* node, int top, int bottom, int left) {
  DrawTreeLine(painter, node, false, LineLevel, left, top, left, bottom);
}

int TKViewer::PaintFindHits(QPainter& painter, TVNode* node, std::string_view text, const QRect& cellRect,
                            std::span<const int64_t> ranges) {
  if (View == nullptr) return 0;
  const std::string_view findValue = View->FindValue();
  const TKStringFinderOptions options = View->FindOptions();
  const bool current = node == View->ResultNode();
  // Box edges come from one layout of the caption, made at the first box: measuring the text
  // before every hit anew costs the square of the caption's length in a row full of hits.
  std::optional<QTextLayout> layout;
  QTextLine line;
  size_t decodedBytes = 0;  // hits come in text order: the UTF-16 index grows with them
  qsizetype decodedUnits = 0;
  int hitNumber = 0;
  int64_t position = 1;
  while (!View->InvalidFind()) {
    int64_t length = 0;
    int64_t step = 0;
    position = FindInTextPos(text, findValue, length, step, m_cachedRegex, true, position, options);
    if (position == 0) break;
    bool inside = false;
    for (size_t i = 0; i + 1 < ranges.size(); i += 2)
      if (ranges[i] <= position && position <= ranges[i + 1]) inside = true;
    if (inside) {
      if (!layout) {
        layout.emplace(QString::fromUtf8(text.data(), qsizetype(text.size())), painter.font(), painter.device());
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout->setTextOption(option);
        layout->beginLayout();
        line = layout->createLine();
        layout->endLayout();
      }
      const size_t before = size_t(position - 1);
      const size_t matched = std::min(size_t(length), text.size() - before);
      decodedUnits += QString::fromUtf8(text.data() + decodedBytes, qsizetype(before - decodedBytes)).size();
      decodedBytes = before;
      const qsizetype endUnits = decodedUnits + QString::fromUtf8(text.data() + before, qsizetype(matched)).size();
      const qreal left = line.isValid() ? line.cursorToX(int(decodedUnits)) : 0;
      const qreal right = line.isValid() ? line.cursorToX(int(endUnits)) : 0;
      const QRect box(cellRect.left() + qRound(left), cellRect.top(), qRound(right - left), cellRect.height());
      const bool isCurrent = current && hitNumber == View->HitIndex();
      painter.fillRect(box, ToQColor(isCurrent ? FindCurrentHitColor : FindHitColor));
      ++hitNumber;
    }
    position += std::max<int64_t>(step, 1);
  }
  painter.setBrush(Qt::NoBrush);
  return hitNumber;
}

void TKViewer::PaintFindNode(QPainter& painter, TVNode* node, const QRect& cellRect) {
  const bool current = View != nullptr && node == View->ResultNode();
  painter.fillRect(cellRect, ToQColor(current ? FindCurrentHitColor : FindHitColor));
  painter.setBrush(Qt::NoBrush);
}

}  // namespace kv
