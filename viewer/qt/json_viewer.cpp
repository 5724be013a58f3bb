/*
 * Draws and serves JSON rows in the tree-view control. Each row's TKJSONNodeData points into the
 * document text, and captions are built from it as prefix, name, separator, value and mark pieces.
 * They are cut to a byte limit on UTF-8 boundaries and painted plain, with search hits or with
 * kind colors, depending on the view's mode. The popup menu's copy and export actions act on
 * PopupNode, which DoPopup sets, and go through the provider or the desktop services.
 * GetNodeByOffset maps a text position to a row by halving among siblings, scanning and expanding
 * containers on the way down, and GetNodeByFindResult counts the neighbouring hits that fall
 * inside that row.
 */
#include "viewer/qt/json_viewer.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <algorithm>
#include <exception>

#include "platform/qt/qt_color.h"
#include "viewer/provider.h"

namespace kv {

namespace {

// The normal tree line color, and the darker one DrawTreeLine uses for lines at the focused level
// under FocusedParent.
constexpr TColor TreeLineColor = 0xD6D6D6;
constexpr TColor FocusedTreeLineColor = 0x8A8A8A;

const TKJSONNodeData& DataOf(const TVNode* node) { return node->GetData<TKJSONNodeData>(); }

std::string_view NameOf(const TVNode* node) {
  const TKJSONNodeData& data = DataOf(node);
  return data.Name == nullptr ? std::string_view() : std::string_view(data.Name, size_t(data.NameLen));
}

std::string_view ValueOf(const TVNode* node) {
  const TKJSONNodeData& data = DataOf(node);
  return data.Value == nullptr ? std::string_view() : std::string_view(data.Value, size_t(data.ValueLen));
}

// Where a row's raw text starts: the opening quote of a quoted name, a bare name, or the value.
const char* RowStart(const TVNode* node) {
  const TKJSONNodeData& data = DataOf(node);
  if (data.Name == nullptr) return data.Value;
  // Reads the byte just before the name in the document text; a quote there means the name is
  // quoted, so the row starts at that quote.
  const char before = data.Name[-1];
  return before == '"' || before == '\'' ? data.Name - 1 : data.Name;
}

TKViewer* CreateJSONViewer(QWidget* owner) { return new TKJSONViewer(owner); }

}  // namespace

std::string_view CutOnCharBoundary(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t length = limit;
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return text.substr(0, length);
}

// TKView::SetupFormat looks this factory up through LookupClass(ViewerClasses, format).
void RegisterJSONViewer() { ViewerClasses[kfJSON] = &CreateJSONViewer; }
void UnregisterJSONViewer() { ViewerClasses[kfJSON] = nullptr; }

TKJSONViewer::TKJSONViewer(QWidget* owner) : TKViewer(owner) {
  TKJSONViewer::CreatePopupMenu();
  setMouseTracking(true);
}

void TKJSONViewer::CreatePopupMenu() {
  TKViewer::CreatePopupMenu();
  QMenu* menu = PopupMenu();
  CopyNameItem = menu->addAction(QStringLiteral("Copy Name"), this, &TKJSONViewer::CopyNameClick);
  CopyValueItem = menu->addAction(QStringLiteral("Copy Value"), this, &TKJSONViewer::CopyValueClick);
  QMenu* copyAs = menu->addMenu(QStringLiteral("Copy Value as"));
  // The submenu's own action is kept so that DoGetPopupMenu can show, hide or disable the whole
  // submenu.
  CopyValueAsItem = copyAs->menuAction();
  // Simple shares CopyValueClick with the scalar Copy Value item: both copy with ktfSimple.
  CopySimpleItem = copyAs->addAction(QStringLiteral("Simple"), this, &TKJSONViewer::CopyValueClick);
  CopyMinifiedItem = copyAs->addAction(QStringLiteral("Minified"), this, &TKJSONViewer::CopyMinifiedClick);
  CopyFormattedItem = copyAs->addAction(QStringLiteral("Formatted"), this, &TKJSONViewer::CopyFormattedClick);
  QMenu* exportAs = menu->addMenu(QStringLiteral("Export Value"));
  ExportValueItem = exportAs->menuAction();
  ExportSimpleItem = exportAs->addAction(QStringLiteral("Simple"), this, &TKJSONViewer::ExportSimpleClick);
  ExportMinifiedItem = exportAs->addAction(QStringLiteral("Minified"), this, &TKJSONViewer::ExportMinifiedClick);
  ExportFormattedItem = exportAs->addAction(QStringLiteral("Formatted"), this, &TKJSONViewer::ExportFormattedClick);
}

// ---- captions ----

void TKJSONViewer::GetNodeTextParts(TVNode* node, TKJSONTextParts& parts) {
  parts = TKJSONTextParts();
  if (node == nullptr || node == RootNode()) return;
  const TKJSONNodeData& data = DataOf(node);
  if (data.Name == nullptr) {
    // Array items have no name, so the prefix comes from the row's Index; an Index of 3 gives "[3]
    // ".
    parts.Prefix = std::to_string(node->Index);
    parts.Prefix.insert(parts.Prefix.begin(), '[');
    parts.Prefix += "] ";
  } else {
    parts.Name = NameOf(node);
  }
  parts.Separator = " : ";
  // Containers show a mark instead of their raw text, and HasChildren picks "{...}" over "{}".
  switch (GetJSONValueKind(data.Value)) {
    case jvkObject: parts.Mark = node->HasChildren() ? "{...}" : "{}"; break;
    case jvkArray: parts.Mark = node->HasChildren() ? "[...]" : "[]"; break;
    default: parts.Value = ValueOf(node); break;
  }
}

std::string TKJSONViewer::GetDisplayCaption(TVNode* node, bool* wasCut) {
  TKJSONTextParts parts;
  GetNodeTextParts(node, parts);
  // GetNodeTextParts has already emptied the parts, so root and null captions stay empty.
  if (node == nullptr || node == RootNode()) return std::string();
  std::string caption;
  size_t room = CaptionDisplayLimit;
  bool cut = false;
  // room shrinks with each piece, and the first piece that does not fit is cut while the rest are
  // dropped. With the 4096-byte limit, a 10-byte name, the 3-byte separator and a 5000-byte value,
  // 13 bytes are taken, the value is cut to at most 4083 bytes and the mark is skipped.
  for (std::string_view part : {std::string_view(parts.Prefix), parts.Name, parts.Separator, parts.Value, parts.Mark}) {
    const std::string_view shown = CutOnCharBoundary(part, room);
    caption.append(shown);
    room -= shown.size();
    if (shown.size() < part.size()) {
      cut = true;
      break;
    }
  }
  if (cut) caption.append(DisplayEllipsis);
  if (wasCut != nullptr) *wasCut = cut;
  return caption;
}

std::string TKJSONViewer::DoGetText(TVNode* node) { return GetDisplayCaption(node); }

QString TKJSONViewer::DisplayText(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

bool TKJSONViewer::GetKindColor(TKJSONValueKind kind, TColor& color) {
  switch (kind) {
    case jvkObject:
    case jvkArray: color = 0x9C7700; return true;
    case jvkString: color = 0x6C3D07; return true;
    case jvkNumber: color = 0x006501; return true;
    case jvkBoolean:
    case jvkNull: color = 0xA33485; return true;
    default: return false;
  }
}

void TKJSONViewer::DoPaintText(QPainter& painter, TVNode* node, const QString& text, const QRect& cellRect) {
  const TKViewMode mode = View != nullptr ? View->ViewMode() : kvmSimple;
  const bool findActive = View != nullptr && View->FindIsActive();
  // Plain captions need none of the parts, so the base painter draws the text as given.
  if (!findActive && mode == kvmSimple) {
    TKViewer::DoPaintText(painter, node, text, cellRect);
    return;
  }
  TKJSONTextParts parts;
  GetNodeTextParts(node, parts);
  bool cut = false;
  const std::string caption = GetDisplayCaption(node, &cut);
  // shown leaves out the ellipsis bytes, so hit positions and the head length refer to the caption
  // text only.
  const size_t shown = cut ? caption.size() - DisplayEllipsis.size() : caption.size();
  const std::string_view captionView(caption.data(), shown);
  // The byte length of prefix, name and separator, capped by what is shown.
  const size_t headLength = std::min(shown, parts.Prefix.size() + parts.Name.size() + parts.Separator.size());

  if (findActive) {
    if (!HasFinderOption(View->FindOptions(), ksfoPath)) {
      const int64_t prefix = int64_t(parts.Prefix.size());
      const int64_t nameEnd = std::min<int64_t>(prefix + int64_t(parts.Name.size()), int64_t(shown));
      // Two pairs of caption positions for PaintFindHits: the name runs from prefix+1 to nameEnd,
      // and the value pair stays 0,-1 unless there is a scalar value. For name "id" without a
      // prefix and value "42", the name pair is 1..2 and, after the 3-byte separator, the value
      // pair is 6..7.
      int64_t ranges[4] = {prefix + 1, nameEnd, 0, -1};
      if (!parts.Value.empty()) {
        ranges[2] = int64_t(headLength) + 1;
        ranges[3] = int64_t(shown);
      }
      const int boxes = PaintFindHits(painter, node, captionView, cellRect, ranges);
      // The current hit lies in the part cut away: mark the ellipsis, so the row still shows as
      // the current one.
      if (cut && node == View->ResultNode() && View->HitIndex() >= boxes) {
        const QFontMetrics metrics = painter.fontMetrics();
        const int left = cellRect.left() + metrics.horizontalAdvance(QString::fromUtf8(caption.data(), qsizetype(shown)));
        const int width = metrics.horizontalAdvance(QString::fromUtf8(DisplayEllipsis.data(), qsizetype(DisplayEllipsis.size())));
        painter.fillRect(QRect(left, cellRect.top(), width, cellRect.height()), ToQColor(FindCurrentHitColor));
      }
    } else {
      // With ksfoPath, the row is marked as a whole through PaintFindNode instead of per-range hit
      // boxes.
      PaintFindNode(painter, node, cellRect);
    }
  }

  constexpr int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
  switch (mode) {
    case kvmSimple: painter.drawText(cellRect, flags, text); break;
    case kvmSimpleColored: break;
    case kvmNameValue: {
      // The head is drawn in the current pen; the pen then switches to the kind color for the
      // rest, which includes the ellipsis. An expanded row shows only its head.
      const QString head = QString::fromUtf8(caption.data(), qsizetype(headLength));
      painter.drawText(cellRect, flags, head);
      QRect rest = cellRect;
      rest.setLeft(cellRect.left() + painter.fontMetrics().horizontalAdvance(head));
      TColor color;
      // jvkUnknown keeps the current pen.
      if (GetKindColor(GetJSONValueKind(DataOf(node).Value), color)) painter.setPen(ToQColor(color));
      if (!node->Expanded())
        painter.drawText(rest, flags, QString::fromUtf8(caption.data() + headLength, qsizetype(caption.size() - headLength)));
      break;
    }
  }
}

QString TKJSONViewer::DoGetHint(TVNode* node) {
  const std::string_view value = ValueOf(node);
  // Tooltips show only the raw value, without the name, up to HintDisplayLimit bytes.
  const std::string_view shown = CutOnCharBoundary(value, HintDisplayLimit);
  QString hint = QString::fromUtf8(shown.data(), qsizetype(shown.size()));
  if (shown.size() < value.size()) hint += QString::fromUtf8(DisplayEllipsis.data(), qsizetype(DisplayEllipsis.size()));
  return hint;
}

// ---- focus, popup menu and released rows ----

void TKJSONViewer::DoFocusChanged(TVNode* node) {
  if (node != nullptr) {
    // These choose which tree lines DrawTreeLine darkens. A null focus keeps the last level and
    // parent but still repaints.
    FocusedLevel = GetNodeLevel(node);
    FocusedParent = node->Parent;
  }
  viewport()->update();
}

void TKJSONViewer::DoChildrenChanging(TVNode* node) {
  TKViewer::DoChildrenChanging(node);
  // The children of node are about to change, so a pointer to any row strictly below node would
  // dangle; node itself stays valid and is kept.
  for (TVNode** reference : {&PopupNode, &FocusedParent}) {
    if (*reference != nullptr && *reference != node && TVNodeStore::IsDescendantOrSelf(*reference, node))
      *reference = nullptr;
  }
}

QMenu* TKJSONViewer::DoGetPopupMenu(TVNode* node, QPoint) {
  if (node == nullptr) return nullptr;
  // The right-clicked row becomes the focused and only selected row before the menu opens.
  SetFocusedNode(node);
  ClearSelection();
  SetSelected(node, true);
  CopyNameItem->setVisible(DataOf(node).Name != nullptr);
  const TKJSONValueKind kind = GetJSONValueKind(DataOf(node).Value);
  const bool container = kind == jvkObject || kind == jvkArray;
  CopyValueItem->setVisible(!container);
  CopyValueAsItem->setVisible(container);
  ExportValueItem->setVisible(container);
  // Copy Value as is greyed out when the provider reports the value as too large; without a
  // provider it stays enabled.
  if (container) CopyValueAsItem->setEnabled(!(Provider != nullptr && Provider->IsValueTooLarge(node)));
  return PopupMenu();
}

// The menu slots read PopupNode later; DoChildrenChanging clears it if its row is freed.
void TKJSONViewer::DoPopup(TVNode* node, QPoint) { PopupNode = node; }

void TKJSONViewer::CopyNameClick() {
  if (PopupNode == nullptr) return;
  const std::string_view name = NameOf(PopupNode);
  try {
    // Without installed desktop services, the name goes straight to Qt's clipboard as text.
    if (TKDesktopServices* desktop = DesktopServices()) {
      std::unique_ptr<TKClipboardText> clipboard = desktop->BeginClipboardText();
      clipboard->Write(name.data(), name.size());
      clipboard->Commit();
    } else {
      QGuiApplication::clipboard()->setText(QString::fromUtf8(name.data(), qsizetype(name.size())));
    }
  } catch (const std::exception&) {
    // Nothing may leave a slot; the clipboard keeps what it had.
  }
}

void TKJSONViewer::CopyOrExport(bool copy, TKTextFormat format) {
  // copy chooses between the clipboard and a file; both take the whole value of PopupNode in the
  // given format.
  if (PopupNode == nullptr || Provider == nullptr) return;
  try {
    if (copy)
      Provider->CopyToClipboard(PopupNode, kfJSON, format);
    else
      Provider->ExportToFile(PopupNode, kfJSON, format);
  } catch (const std::exception&) {
    // The provider reports its own failures to the user; nothing may leave a slot.
  }
}

void TKJSONViewer::CopyValueClick() { CopyOrExport(true, ktfSimple); }
void TKJSONViewer::CopyMinifiedClick() { CopyOrExport(true, ktfMinified); }
void TKJSONViewer::CopyFormattedClick() { CopyOrExport(true, ktfFormatted); }
void TKJSONViewer::ExportSimpleClick() { CopyOrExport(false, ktfSimple); }
void TKJSONViewer::ExportMinifiedClick() { CopyOrExport(false, ktfMinified); }
void TKJSONViewer::ExportFormattedClick() { CopyOrExport(false, ktfFormatted); }

// ---- tree lines ----

void TKJSONViewer::DrawTreeLine(QPainter& painter, TVNode* node, bool, int level, int x1, int y1, int x2, int y2) {
  TColor color = TreeLineColor;
  // A line is darkened only at the focused level, and only when FocusedParent is node or one of
  // its ancestors; the walk up costs one step per level.
  if (FocusedParent != nullptr && level == FocusedLevel) {
    for (TVNode* current = node; current != nullptr; current = current->Parent)
      if (current == FocusedParent) {
        color = FocusedTreeLineColor;
        break;
      }
  }
  painter.setPen(QPen(ToQColor(color), 1, Qt::SolidLine));
  painter.drawLine(x1, y1, x2, y2);
}

// ---- positions and paths ----

TVNode* TKJSONViewer::GetNodeByOffset(const char* pos) {
  // The rows on the way down are scanned first and shown deepest first at the end, so a
  // result a million levels down costs a step per level.
  std::vector<TVNode*> opened;
  // Runs on every return path, so no row scanned on the way down stays collapsed.
  const auto finish = [&](TVNode* found) {
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) MarkExpanded(*it);
    return found;
  };
  TVNode* parent = RootNode();
  while (parent->ChildCount > 0) {
    // Siblings lie in text order, so the first one whose value ends after pos, where a walk
    // from sibling to sibling would stop, is found by halving.
    TVNode* const end = parent->Children + parent->ChildCount;
    // The predicate holds while pos is at or past the end of a sibling's value, so partition_point
    // yields the first sibling whose value ends after pos. With values ending at offsets 10, 20
    // and 30 and pos 15, that is the second sibling.
    TVNode* node = std::partition_point(parent->Children, end, [pos](const TVNode& sibling) {
      const TKJSONNodeData& data = DataOf(&sibling);
      return !(pos < data.Value + data.ValueLen);
    });
    // After the last child up to the closing bracket: the container itself.
    if (node == end) return finish(parent == RootNode() ? nullptr : parent);
    const TKJSONNodeData& data = DataOf(node);
    // A pos inside the name, or any row without children, selects that row directly.
    if ((data.Name != nullptr && pos < data.Name + data.NameLen) || !node->HasChildren()) return finish(node);
    // Only containers for which ScanChildren returns true are expanded by finish.
    if (ScanChildren(node)) opened.push_back(node);
    // The container's own bracket and the blanks before its first child select the container.
    if (node->ChildCount == 0 || pos < RowStart(node->Children)) return finish(node);
    parent = node;
  }
  // Reached only when the root itself has no rows.
  return finish(nullptr);
}

TVNode* TKJSONViewer::GetNodeByFindResult(int32_t index, std::span<const char* const> results, int32_t& hitsBefore,
                                          int32_t& hitsAfter) {
  if (index < 0 || size_t(index) >= results.size()) return nullptr;
  TVNode* node = GetNodeByOffset(results[size_t(index)]);
  if (node == nullptr) return nullptr;
  const TKJSONNodeData& data = DataOf(node);
  // A row spans from its name, or its value when it has no name, through the end of its value;
  // hits in that span belong to the row.
  const char* first = data.Name != nullptr ? data.Name : data.Value;
  const char* last = data.Value + data.ValueLen;
  auto inside = [&](const char* p) { return first <= p && p <= last; };
  hitsBefore = 0;
  // Results lie in text order, so each scan stops at the first hit outside the row. With results
  // at offsets 5, 12, 14 and 40, a row spanning 10..20 and index 1, hitsBefore is 0 and hitsAfter
  // is 1.
  for (int64_t i = int64_t(index) - 1; i >= 0 && inside(results[size_t(i)]); --i) ++hitsBefore;
  hitsAfter = 0;
  for (size_t i = size_t(index) + 1; i < results.size() && inside(results[i]); ++i) ++hitsAfter;
  return node;
}

void TKJSONViewer::GetNodePath(std::string& path, TVNode* node) { path = GetJSONNodePath(node); }

}  // namespace kv
