// The statistics operations of the JSON provider: the count runs on a TKJSONInfoThread, whose
// reports the view's main-thread post brings back here.
#include "viewer/json_provider.h"

namespace kv {

namespace {

// The statistics thread's sink: posts each report to the main thread, where it reaches the
// provider only if the provider still exists.
class TInfoThreadPost final : public TKJSONInfoSink {
 public:
  TInfoThreadPost(TMainThreadPost post, std::weak_ptr<TKJSONProvider*> provider)
      : m_post(std::move(post)), m_provider(std::move(provider)) {}

  void Done(uint64_t threadId, TKJSONInfo info) override {
    m_post([provider = m_provider, threadId, info] {
      if (auto self = provider.lock()) (*self)->InfoThreadDone(threadId, info);
    });
  }
  void Terminated(uint64_t threadId) override {
    m_post([provider = m_provider, threadId] {
      if (auto self = provider.lock()) (*self)->InfoThreadTerminate(threadId);
    });
  }

 private:
  TMainThreadPost m_post;
  std::weak_ptr<TKJSONProvider*> m_provider;
};

}  // namespace

void TKJSONProvider::StartMoreInfo() {
  StopMoreInfo();
  if (!m_text || View() == nullptr) return;
  TMainThreadPost post = View()->MainThreadPost();
  if (!post) return;  // a view without a main-thread post takes no statistics
  m_infoThread = TKJSONInfoThread::Create(m_text, std::make_shared<TInfoThreadPost>(std::move(post), m_self));
}

void TKJSONProvider::StopMoreInfo() {
  m_moreInfoIsAvailable = false;
  m_moreInfoFailed = false;
  if (m_infoThread.Id != 0) {
    m_infoThread.Terminate();  // without waiting: a stopped count reports nothing
    m_infoThread = {};
  }
}

void TKJSONProvider::InfoThreadDone(uint64_t threadId, const TKJSONInfo& info) {
  if (threadId == 0 || threadId != m_infoThread.Id) return;
  m_statistics = info;
  m_moreInfoIsAvailable = true;
  if (View() != nullptr) View()->MoreInfo();
}

void TKJSONProvider::InfoThreadTerminate(uint64_t threadId) {
  if (threadId == 0 || threadId != m_infoThread.Id) return;
  m_infoThread = {};
  // The running count ended without Done: it could not read the document (a stopped one is
  // no longer the running one).
  if (!m_moreInfoIsAvailable) m_moreInfoFailed = true;
}

}  // namespace kv
