#pragma once
// The document provider base: holds the loaded text and the file name, and owns the two output
// paths of the engine, copy to the clipboard and export to a file, both written through the
// format's WriteValue into a TTextWriter. The desktop (clipboard, save dialog) and the owning
// view (error box, progress) are reached through the small interfaces below, so the engine
// stays free of Qt and tests put their own in.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/main_thread_call.h"
#include "platform/node_store.h"
#include "viewer/engine_types.h"
#include "viewer/node_tree.h"
#include "viewer/text.h"
#include "viewer/text_writer.h"

namespace kv {

// The owning document view, as its provider sees it. Main thread only.
class TKProviderView {
 public:
  virtual ~TKProviderView() = default;
  // How background threads' reports reach this view; empty: it takes none. Safe to call after
  // the view is gone (the call is then dropped).
  virtual TMainThreadPost MainThreadPost() { return {}; }
  // The document statistics arrived (the view's OnMoreInfo).
  virtual void MoreInfo() {}
  // The modal error box (caption "Error").
  virtual void ShowError(const std::string& message) = 0;
  // Drops the document: the provider's text and the tree's rows.
  virtual void Close() = 0;
  // Load progress: the file's size and the bytes read so far.
  virtual void LoadProgress(int64_t /*size*/, int64_t /*read*/) {}
};

// The export save dialog. Keeps its file name and filter between shows.
class TKSaveDialog {
 public:
  virtual ~TKSaveDialog() = default;
  // Shows the dialog modally with FileName proposed and the FilterIndex entry selected; on
  // success FileName is the chosen path and FilterIndex the chosen entry. False: cancelled.
  virtual bool Execute() = 0;

  std::string Filter;       // caption|pattern pairs, as "JSON|*.json|XML|*.xml"
  int FilterIndex = 1;      // 1-based entry of Filter
  std::string FileName;     // UTF-8; used exactly as the user leaves it
  bool AskOverwrite = false;
};

// Collects the bytes of one copy; Commit puts them on the clipboard as text (throws when the
// clipboard refuses). Dropped without Commit, the clipboard is unchanged.
class TKClipboardText : public TTextSink {
 public:
  virtual void Commit() = 0;
};

// The desktop services that output needs; installed once at start-up (the Qt half installs its
// own, tests a recording one). Main thread only.
class TKDesktopServices {
 public:
  virtual ~TKDesktopServices() = default;
  // A sink for the UTF-8 text of one copy, so large copies are not copied once more.
  virtual std::unique_ptr<TKClipboardText> BeginClipboardText() = 0;
  virtual std::unique_ptr<TKSaveDialog> CreateSaveDialog() = 0;
};
// Not owned; null until installed (copy then fails with its message, export shows no dialog).
void SetDesktopServices(TKDesktopServices* services);
TKDesktopServices* DesktopServices();

inline constexpr std::string_view CopyErrorMessage = "Error in copy the result to Clipboard";
inline constexpr std::string_view ExportErrorMessage = "Error in export the result to file";
inline constexpr std::string_view ExportFilter = "JSON|*.json|XML|*.xml";
// Longest file name the file systems take, in bytes.
inline constexpr size_t MaxFileNameBytes = 255;

// Base of the document providers: one per view, created through ProviderClasses.
// Owns the document text (shared with finder and statistics threads) and the save dialog.
// Main thread only.
class TKProvider {
 public:
  TKProvider();
  // Requires: !IsBusy() (TryFree checks it).
  virtual ~TKProvider();
  TKProvider(const TKProvider&) = delete;
  TKProvider& operator=(const TKProvider&) = delete;

  // Creates the children of node (the store's root: the root container's members) from the
  // text. True when the last member or item was read completely and the closer followed.
  virtual bool ScanNode(TVNode* node) = 0;
  // Before every level below node is opened: may create the children of all of them at once.
  // Each one gets what ScanNode would give it; those left without are scanned as they open.
  virtual void ScanSubtree(TVNode* /*node*/) {}
  // Reads and scans a file. False when it is empty, not valid, or the load was refused because
  // another load or root scan is running (IsBusy tells which).
  virtual bool LoadFromFile(const std::string& fileName) = 0;
  // Drops the text after stopping the statistics. Refused (false) while a load runs.
  virtual bool Close();
  // True when the value is longer than 10 MiB (the root: the whole text).
  virtual bool IsValueTooLarge(const TVNode* node) const = 0;
  virtual void WriteValue(TTextWriter& writer, const TVNode* node, TKFormat format, TKTextFormat textFormat) = 0;
  virtual void StartMoreInfo() = 0;
  virtual void StopMoreInfo() {}

  void CopyToClipboard(const TVNode* node, TKFormat format, TKTextFormat textFormat);
  void ExportToFile(const TVNode* node, TKFormat format, TKTextFormat textFormat);

  // A load or root scan is running: loading again, closing, setting up another format and
  // freeing the provider are refused until it ends (the progress events may run the event loop).
  bool IsBusy() const { return m_busy; }
  // Frees the provider unless it is busy; false (provider kept) when refused.
  [[nodiscard]] static bool TryFree(std::unique_ptr<TKProvider>& provider);

  TKProviderView* View() const { return m_view; }
  void SetView(TKProviderView* view) { m_view = view; }
  TKNodeTree* Viewer() const { return m_viewer; }
  void SetViewer(TKNodeTree* viewer) { m_viewer = viewer; }
  const TKTextRef& Text() const { return m_text; }
  TKFormat Format() const { return m_format; }
  const std::string& FileName() const { return m_fileName; }
  bool MoreInfoIsAvailable() const { return m_moreInfoIsAvailable; }
  // The statistics count ended without a result: the text cannot be read to its end.
  bool MoreInfoFailed() const { return m_moreInfoFailed; }
  // What the viewer says of such a document.
  static constexpr std::string_view NotCountedMessage = "The document could not be counted";
  int64_t DataLength() const { return m_text ? static_cast<int64_t>(m_text->Size()) : 0; }
  TKSaveDialog* SaveDialog() const { return m_saveDialog.get(); }

  static constexpr int64_t MaxFormattedValueSize = 10 * 1024 * 1024;

 protected:
  bool IsRootNode(const TVNode* node) const {
    return m_viewer != nullptr && node == m_viewer->Store().Root();
  }
  void ShowError(std::string_view message);

  TKTextRef m_text;
  TKFormat m_format = kfNone;
  std::string m_fileName;
  bool m_moreInfoIsAvailable = false;
  bool m_moreInfoFailed = false;
  bool m_busy = false;

 private:
  void CreateSaveDialog();

  TKProviderView* m_view = nullptr;
  TKNodeTree* m_viewer = nullptr;
  std::unique_ptr<TKSaveDialog> m_saveDialog;
};

// Marks a provider busy for a scope.
class TKBusyGuard {
 public:
  explicit TKBusyGuard(bool& busy) : m_busy(busy) { m_busy = true; }
  ~TKBusyGuard() { m_busy = false; }
  TKBusyGuard(const TKBusyGuard&) = delete;
  TKBusyGuard& operator=(const TKBusyGuard&) = delete;

 private:
  bool& m_busy;
};

// The file name proposed for an export: the loaded file's name without folder and extension,
// with one further extension removed ("log.2020.json" gives "log"), then " - " and the node
// path when one is given, then " - Minified" or " - Formatted". Bytes that could lead out of
// the folder ('/') and NUL and control bytes become '_'; the result is cut to MaxFileNameBytes
// on a UTF-8 character boundary.
std::string ExportFileName(const std::string& loadedFileName, const std::string& nodePath,
                           TKTextFormat textFormat);

// Writes a file through a writer so that a failure never loses the old one: the bytes go to a
// temporary file in the target's folder, which then replaces the target (keeping its
// permissions). A target that exists but is not writable is refused and left untouched. The
// temporary file is removed on any failure. Throws TKException.
void WriteFileReplacing(const std::string& path, const std::function<void(TTextWriter&)>& write);

// Factories of the providers, by format; only kfJSON is filled (RegisterJSONProvider).
using TKProviderFactory = std::unique_ptr<TKProvider> (*)();
extern TKClassTable<TKProviderFactory> ProviderClasses;

}  // namespace kv
