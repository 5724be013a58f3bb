#pragma once
// The tree-view control of JSON documents: captions from each row's TKJSONNodeData, values
// colored by kind, search hits, tooltips, the node popup menu, tree lines that show the focused
// level, and the text position, search result and node path operations.
// Rows point into the provider's text and are valid while it is held. Main thread only.

#include <QString>
#include <span>
#include <string>
#include <string_view>

#include "viewer/qt/tree_viewer.h"

class QAction;

namespace kv {

// The pieces of a row's caption. Name and Value are views into the document text.
struct TKJSONTextParts {
  std::string Prefix;          // "[<index>] " for array items
  std::string_view Name;       // the raw member name
  std::string_view Separator;  // " : "
  std::string_view Value;      // the raw scalar value
  std::string_view Mark;       // "{...}", "{}", "[...]" or "[]" for containers
};

// What is shown of a huge caption or tooltip: the rest is cut on a UTF-8 character boundary and
// replaced by DisplayEllipsis. Copying always takes the full value.
inline constexpr size_t CaptionDisplayLimit = 4096;
inline constexpr size_t HintDisplayLimit = 64 * 1024;
inline constexpr std::string_view DisplayEllipsis = "\xE2\x80\xA6";  // "…"

// The first at most limit bytes of text, cut back to a UTF-8 character boundary.
std::string_view CutOnCharBoundary(std::string_view text, size_t limit);

class TKJSONViewer : public TKViewer {
  Q_OBJECT

 public:
  explicit TKJSONViewer(QWidget* owner);

  TVNode* PopupNode = nullptr;
  int32_t FocusedLevel = 0;
  TVNode* FocusedParent = nullptr;

  QAction* CopyNameItem = nullptr;
  QAction* CopyValueItem = nullptr;
  QAction* CopyValueAsItem = nullptr;
  QAction* CopySimpleItem = nullptr;
  QAction* CopyMinifiedItem = nullptr;
  QAction* CopyFormattedItem = nullptr;
  QAction* ExportValueItem = nullptr;
  QAction* ExportSimpleItem = nullptr;
  QAction* ExportMinifiedItem = nullptr;
  QAction* ExportFormattedItem = nullptr;

  void GetNodeTextParts(TVNode* node, TKJSONTextParts& parts);
  // The caption as painted: cut to CaptionDisplayLimit bytes plus the ellipsis.
  std::string GetDisplayCaption(TVNode* node, bool* cut = nullptr);
  // The font color of a value kind in kvmNameValue; false for jvkUnknown (the normal color).
  static bool GetKindColor(TKJSONValueKind kind, TColor& color);

  TVNode* GetNodeByOffset(const char* pos) override;
  TVNode* GetNodeByFindResult(int32_t index, std::span<const char* const> results, int32_t& hitsBefore,
                              int32_t& hitsAfter) override;
  void DrawTreeLine(QPainter& painter, TVNode* node, bool horizontal, int level, int x1, int y1, int x2, int y2) override;
  using TKViewer::GetNodePath;
  void GetNodePath(std::string& path, TVNode* node) override;

  void CopyNameClick();
  void CopyValueClick();
  void CopyMinifiedClick();
  void CopyFormattedClick();
  void ExportSimpleClick();
  void ExportMinifiedClick();
  void ExportFormattedClick();

 protected:
  void CreatePopupMenu() override;
  void DoChildrenChanging(TVNode* node) override;
  void DoFocusChanged(TVNode* node) override;
  std::string DoGetText(TVNode* node) override;
  QString DisplayText(const std::string& text) override;
  void DoPaintText(QPainter& painter, TVNode* node, const QString& text, const QRect& cellRect) override;
  QString DoGetHint(TVNode* node) override;
  QMenu* DoGetPopupMenu(TVNode* node, QPoint viewportPos) override;
  void DoPopup(TVNode* node, QPoint viewportPos) override;

 private:
  void CopyOrExport(bool copy, TKTextFormat format);
};

// Fills (and empties) the JSON entry of ViewerClasses.
void RegisterJSONViewer();
void UnregisterJSONViewer();

}  // namespace kv
