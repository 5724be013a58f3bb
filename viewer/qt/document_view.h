#pragma once
// The document view: the one object the main window drives. It loads and closes documents,
// creates the provider and the tree-view control of the format from the class tables, runs
// searches with a running and an animated count, moves between results, and reports load
// progress, statistics and search changes through its events.
// Owns its provider, its tree-view control (shown on the parent widget) and the 30 ms
// animation timer. Main thread only; finder reports arrive through queued calls that die
// with the view.

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "viewer/engine_types.h"
#include "viewer/provider.h"
#include "viewer/qt/tree_viewer.h"
#include "viewer/text.h"
#include "viewer/view_search.h"

class QTimer;

namespace kv {

class TKView;

// The modal box of the engine's messages. The view shows its errors through one; tests put
// in their own.
class TKErrorBox {
 public:
  virtual ~TKErrorBox() = default;
  virtual void Show(QWidget* parent, const std::string& message) = 0;
};

// A message box with the caption "Error", the message, the error icon and one OK button.
class TKMessageErrorBox final : public TKErrorBox {
 public:
  void Show(QWidget* parent, const std::string& message) override;
};

// Queued calls into the event loop of a context object's thread, through PostToMainThread. Post
// may be called from any thread; after Close (or the context's destruction) calls are dropped,
// also those already queued, since a destroyed QObject takes its posted events with it.
class TKQtCallChannel final : public TKCallChannel {
 public:
  explicit TKQtCallChannel(QObject* context) : m_context(context) {}
  bool Post(std::function<void()> call) override;
  // Main thread, before the context goes away.
  void Close();

 private:
  std::mutex m_mutex;
  QObject* m_context;  // guarded by m_mutex
};

// A search changed: the sending view, and whether only the animated count moved.
using TKViewFindEvent = std::function<void(TKView* sender, bool fake)>;
using TNotifyEvent = std::function<void()>;

class TKView final : public TKViewHost, public TKProviderView, private TKFindTarget {
 public:
  explicit TKView(QWidget* parent);
  ~TKView() override;
  TKView(const TKView&) = delete;
  TKView& operator=(const TKView&) = delete;

  // The widget the tree-view control fills; moving the view moves the control.
  QWidget* Parent() const { return m_parent; }
  void SetParent(QWidget* parent);

  // Makes the provider and tree-view control of format ready: a pair of another format is
  // freed, one of the same format is reused and emptied. False when a load runs, without a
  // parent, or when the format has no classes.
  bool SetupFormat(TKFormat format);
  // Every file is taken as JSON. False when the format cannot be set up or the provider's
  // load fails (the provider shows why). The loader's out-of-memory failure passes through.
  bool LoadFromFile(const std::string& fileName);
  // Ends the search and drops the document; refused while a load runs.
  void Close() override;

  // Starts a search of the document; nothing without a document. An empty value only clears.
  void Find(const std::string& value, TKStringFinderOptions options);
  void ResetFind() { m_search.ResetFind(); }
  // Result navigation with wrap-around; nothing without results.
  void GoToFindResult(int64_t index) { m_search.GoToFindResult(index); }
  void FindNext() { m_search.FindNext(); }
  void FindPrevious() { m_search.FindPrevious(); }

  void ShowError(const std::string& message) override;
  void SetErrorBox(std::shared_ptr<TKErrorBox> box) { m_errorBox = std::move(box); }
  void LoadProgress(int64_t size, int64_t read) override;
  // The document statistics are ready: fires OnMoreInfo.
  void MoreInfo() override;
  // The provider's background reports come back through the view's queued calls.
  TMainThreadPost MainThreadPost() override;

  TKProvider* Provider() const { return m_provider.get(); }
  TKViewer* Viewer() const { return m_viewer; }
  TKViewMode ViewMode() const override { return m_viewMode; }
  void SetViewMode(TKViewMode mode) { m_viewMode = mode; }

  // The search, as the main window and the tree-view control read it.
  const TKViewSearch& Search() const { return m_search; }
  bool FindIsActive() const override { return m_search.FindIsActive(); }
  std::string_view FindValue() const override { return m_search.FindValue(); }
  TKStringFinderOptions FindOptions() const override { return m_search.FindOptions(); }
  bool InvalidFind() const override { return m_search.InvalidFind(); }
  TVNode* ResultNode() const override { return m_search.ResultNode(); }
  int32_t HitIndex() const override;
  int64_t FindCount() const { return m_search.FindCount(); }
  int64_t FindFakeCount() const { return m_search.FindFakeCount(); }
  float FindProgress() const { return m_search.FindProgress(); }
  int64_t FindResultIndex() const { return m_search.FindResultIndex(); }
  void ForgetNodesBelow(TVNode* node) override { m_search.ForgetNodesBelow(node); }
  const QTimer& FindTimer() const { return *m_findTimer; }

  TLoadStringFromFileEvent OnLoadProgress;
  TNotifyEvent OnMoreInfo;
  TKViewFindEvent OnUpdateFind;

 private:
  // TKFindTarget
  void RepaintFind() override;
  void ClearFindCache() override;
  void SetFindTimer(bool enabled) override;
  void UpdateFind(bool fake) override;
  TVNode* LocateFindResult(int64_t index, std::span<const char* const> results, int64_t& hitsBefore) override;
  void SelectNode(TVNode* node) override;

  // Frees the provider and the tree-view control; false when the provider is busy.
  bool FreePair();
  void Wire();
  // Puts the control on the parent, filling it.
  void Place();

  QPointer<QWidget> m_parent;
  std::unique_ptr<QObject> m_context;  // queued calls and the timer run through it
  std::shared_ptr<TKQtCallChannel> m_channel;
  QTimer* m_findTimer;  // child of m_context
  TKViewSearch m_search;
  std::unique_ptr<TKProvider> m_provider;
  QPointer<TKViewer> m_viewer;  // owned; also a child of the parent, which may delete it first
  std::shared_ptr<TKErrorBox> m_errorBox;
  TKViewMode m_viewMode = kvmSimple;
};

}  // namespace kv
