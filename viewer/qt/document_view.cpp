#include "viewer/qt/document_view.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#include "platform/qt/main_thread_post.h"
#include "viewer/string_finder.h"

namespace kv {

void TKMessageErrorBox::Show(QWidget* parent, const std::string& message) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QString::fromUtf8(message.data(), qsizetype(message.size())),
                  QMessageBox::Ok, parent);
  box.exec();
}

bool TKQtCallChannel::Post(std::function<void()> call) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_context == nullptr) return false;
  // Posting under the lock: Close cannot complete, and so the context cannot be destroyed,
  // until the event is in its queue, where the context's destruction finds and drops it.
  return PostToMainThread(m_context, std::move(call));
}

void TKQtCallChannel::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_context = nullptr;
}

TKView::TKView(QWidget* parent)
    : m_parent(parent),
      m_context(std::make_unique<QObject>()),
      m_channel(std::make_shared<TKQtCallChannel>(m_context.get())),
      m_findTimer(new QTimer(m_context.get())),
      m_search(*this, m_channel),
      m_errorBox(std::make_shared<TKMessageErrorBox>()) {
  m_findTimer->setInterval(TKViewSearch::TimerInterval);
  QObject::connect(m_findTimer, &QTimer::timeout, m_context.get(), [this] {
    try {
      m_search.FindTimerTimer();
    } catch (const std::exception&) {
      // The main window's handler failed; the next tick tries again.
    }
  });
}

TKView::~TKView() {
  m_channel->Close();
  m_search.ResetFind();
  if (m_provider) m_provider->SetViewer(nullptr);
  m_provider.reset();
  delete m_viewer.data();
  // Takes the queued finder calls and the timer with it.
  m_context.reset();
}

void TKView::SetParent(QWidget* parent) {
  if (parent == m_parent) return;
  m_parent = parent;
  if (m_viewer) Place();
}

void TKView::Place() {
  m_viewer->setParent(m_parent);
  if (!m_parent) return;
  // The control fills its parent, as a client-aligned control does.
  QLayout* layout = m_parent->layout();
  if (layout == nullptr) {
    layout = new QVBoxLayout(m_parent);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  if (layout->indexOf(m_viewer) < 0) layout->addWidget(m_viewer);
  m_viewer->show();
}

bool TKView::FreePair() {
  if (m_provider && m_provider->IsBusy()) return false;
  m_search.ResetFind();
  if (m_provider) m_provider->SetViewer(nullptr);
  if (!TKProvider::TryFree(m_provider)) return false;
  delete m_viewer.data();
  m_viewer = nullptr;
  return true;
}

void TKView::Wire() {
  m_viewer->View = this;
  m_viewer->Provider = m_provider.get();
  m_provider->SetView(this);
  m_provider->SetViewer(m_viewer);
  Place();
}

bool TKView::SetupFormat(TKFormat format) {
  // The provider's guard: nothing is set up again while it loads.
  if (m_provider && m_provider->IsBusy()) return false;
  if (m_provider && m_provider->Format() != format && !FreePair()) return false;
  // A pair whose tree-view control the parent has already destroyed is of no use.
  if (m_provider && !m_viewer && !FreePair()) return false;
  if (!m_parent) return false;
  const TKProviderFactory providerClass = LookupClass(ProviderClasses, format);
  const TKViewerFactory viewerClass = LookupClass(ViewerClasses, format);
  if (providerClass == nullptr || viewerClass == nullptr) return false;

  m_search.ResetFind();
  if (m_provider) {
    // One pair per view: the old pair is emptied and serves the new document. Clearing the
    // control frees its rows, which also empties its list of collapsed nodes.
    m_provider->Close();
    m_viewer->Clear();
    Wire();
    return true;
  }
  m_provider = providerClass();
  m_viewer = viewerClass(m_parent);
  if (!m_provider || !m_viewer) {
    m_provider.reset();
    delete m_viewer.data();
    m_viewer = nullptr;
    return false;
  }
  // The parent owns the control too and may destroy it first: then nothing may reach it.
  QObject::connect(m_viewer, &QObject::destroyed, m_context.get(), [this] {
    m_viewer = nullptr;
    if (m_provider) m_provider->SetViewer(nullptr);
    m_search.ResetFind();
  });
  Wire();
  // Show the new control at once; user input waits, so nothing can start another load here.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  return m_provider != nullptr && m_viewer;
}

bool TKView::LoadFromFile(const std::string& fileName) {
  if (!SetupFormat(kfJSON)) return false;
  return m_provider->LoadFromFile(fileName);
}

void TKView::Close() {
  if (m_provider && m_provider->IsBusy()) return;
  m_search.ResetFind();
  if (!m_provider) return;
  m_provider->Close();
  if (m_viewer) m_viewer->Clear();
}

void TKView::Find(const std::string& value, TKStringFinderOptions options) {
  if (!m_provider || !m_provider->Text()) return;
  m_search.Find(m_provider->Text(), LookupClass(FinderClasses, m_provider->Format()), value, options);
}

void TKView::ShowError(const std::string& message) {
  if (m_errorBox) m_errorBox->Show(m_parent, message);
}

void TKView::LoadProgress(int64_t size, int64_t read) {
  if (OnLoadProgress) OnLoadProgress(size, read);
}

void TKView::MoreInfo() {
  if (OnMoreInfo) OnMoreInfo();
}

TMainThreadPost TKView::MainThreadPost() {
  return [channel = m_channel](std::function<void()> call) { channel->Post(std::move(call)); };
}

int32_t TKView::HitIndex() const {
  return static_cast<int32_t>(std::min<int64_t>(m_search.HitIndex(), std::numeric_limits<int32_t>::max()));
}

void TKView::RepaintFind() {
  if (m_viewer) m_viewer->viewport()->update();
}

void TKView::ClearFindCache() {
  if (m_viewer) m_viewer->ClearFindCache();
}

void TKView::SetFindTimer(bool enabled) {
  if (enabled)
    m_findTimer->start();
  else
    m_findTimer->stop();
}

void TKView::UpdateFind(bool fake) {
  if (OnUpdateFind) OnUpdateFind(this, fake);
}

TVNode* TKView::LocateFindResult(int64_t index, std::span<const char* const> results, int64_t& hitsBefore) {
  if (!m_viewer || index < 0 || static_cast<size_t>(index) >= results.size()) return nullptr;
  // A block holds fewer results than the control's 32-bit counts reach.
  int32_t before = 0;
  int32_t after = 0;
  TVNode* node = m_viewer->GetNodeByFindResult(static_cast<int32_t>(index), results, before, after);
  hitsBefore = before;
  if (node == nullptr || before != index) return node;
  // Every result before it in its block lies in the row: the row's results may go on in the
  // blocks before, one lookup per block.
  const TKFindResults all = m_search.FindResults();
  int64_t blockStart = m_search.FindResultIndex() - index;
  while (blockStart > 0) {
    int64_t previousStart = 0;
    const std::span<const char* const> previous = all.BlockOf(blockStart - 1, previousStart);
    const int32_t last = static_cast<int32_t>(previous.size()) - 1;
    if (m_viewer->GetNodeByFindResult(last, previous, before, after) != node) break;
    hitsBefore += int64_t{before} + 1;
    if (before != last) break;
    blockStart = previousStart;
  }
  return node;
}

void TKView::SelectNode(TVNode* node) {
  if (m_viewer) m_viewer->SelectNode(node);
}

}  // namespace kv
