#pragma once
// The document view as the main window drives it: load, close, statistics, and the tree
// control's first row and colors. The program's one wraps TKView, which the find bar and the
// node commands use; tests put in their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "colors/color_spaces.h"
#include "viewer/engine_types.h"

class QWidget;

namespace kv {

// Main thread only.
class TMainFormDocument {
 public:
  virtual ~TMainFormDocument() = default;
  // Reads and scans the file on this thread, raising OnLoadProgress. False when it is no
  // document (the view has shown why).
  virtual bool LoadFromFile(const std::string& fileName) = 0;
  virtual void Close() = 0;
  // The open document's file name as loaded; empty without one.
  virtual std::string FileName() const = 0;
  // Gives the tree control the input focus and focuses its first top-level row.
  virtual void FocusFirstNode() = 0;
  virtual void SetRowColors(TColor even, TColor odd) = 0;
  // Counts the statistics in the background; OnMoreInfo when done.
  virtual void StartMoreInfo() = 0;

  std::function<void(int64_t size, int64_t read)> OnLoadProgress;
  std::function<void()> OnMoreInfo;
};

class TMainFormDesktop;

// Makes the window's document view on parent, the widget its tree control fills; the view's
// error messages go to desktop's boxes.
using TMainFormDocumentFactory =
    std::function<std::unique_ptr<TMainFormDocument>(QWidget* parent, TMainFormDesktop& desktop)>;

}  // namespace kv
