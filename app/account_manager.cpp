/*
 * Keeps the sign-in chain's two handlers under a mutex and fires them from whatever thread the
 * manager reports on. TVLAccountManager owns the real sharing manager, routes that manager's
 * events into these firing methods, and forwards every operation to it. Handlers can be bound or
 * cut off at any time without touching the manager's own event slots.
 */
#include "app/account_manager.h"

#include <utility>

#include "sharing/share_upload.h"
#include "sharing/sharing_manager.h"

namespace kv {

void TAccountManager::Bind(TSignInRequestEvent onSignInRequest, TUploadChangeEvent onUploadChange) {
  const std::lock_guard lock(m_mutex);
  m_onSignInRequest = std::move(onSignInRequest);
  m_onUploadChange = std::move(onUploadChange);
}

// Binding empty functions clears both handlers under the same lock as Bind.
void TAccountManager::Unbind() { Bind({}, {}); }

void TAccountManager::SignInRequest(const std::string& request) const {
  // The handler is copied under the lock and called after it is released. A handler may then call
  // Bind or Unbind without a deadlock, and a concurrent Unbind cannot destroy the function while
  // it runs.
  TSignInRequestEvent handler;
  {
    const std::lock_guard lock(m_mutex);
    handler = m_onSignInRequest;
  }
  if (handler) handler(request);
}

void TAccountManager::UploadChange(TVLShareRequest* request) const {
  TUploadChangeEvent handler;
  {
    const std::lock_guard lock(m_mutex);
    handler = m_onUploadChange;
  }
  if (handler) handler(request);
}

TVLAccountManager::TVLAccountManager() : m_manager(std::make_unique<TVLManager>()) {
  // Set once here: the manager reads its events on the worker that prepares, so the window's
  // handlers are swapped behind these under the lock instead.
  m_manager->OnSignInRequest = [this](TVLManager&, const std::string& request) { SignInRequest(request); };
  m_manager->OnUploadChange = [this](TVLManager&, TVLShareRequest* request) { UploadChange(request); };
}

// The lambdas capture this; clearing them before m_manager is destroyed, after this body, keeps
// any event fired from its destructor away from a half-destroyed object.
TVLAccountManager::~TVLAccountManager() {
  // The manager's destructor may fire; nothing of ours is listening any more.
  m_manager->OnSignInRequest = nullptr;
  m_manager->OnUploadChange = nullptr;
}

int32_t TVLAccountManager::Prepare() { return m_manager->Prepare(); }
bool TVLAccountManager::TryPrepare(int32_t& result) { return m_manager->TryPrepare(result); }
int32_t TVLAccountManager::Authenticate(std::string_view response) { return m_manager->Authenticate(response); }
bool TVLAccountManager::IsStorageValid() const { return m_manager->IsStorageValid(); }
bool TVLAccountManager::IsSignInPending() const { return m_manager->IsSignInPending(); }
bool TVLAccountManager::SignOut() { return m_manager->SignOut(); }
void TVLAccountManager::SetMainThreadCall(TMainThreadCall call) { m_manager->MainThreadCall = std::move(call); }

int32_t TVLAccountManager::Share(const std::string& fileName) {
  // The request is built from the manager's own share host and the file name; the manager's result
  // is returned as it stands.
  return m_manager->Share(TVLShareRequest::Create(m_manager->ShareHost(), fileName));
}

}  // namespace kv
