#pragma once
// What the sign-in chain asks of the sharing manager: preparing, authenticating,
// the account file, sign-out and the settings upload. The program puts the real manager behind
// it; tests put in a scripted one.
// Prepare and Authenticate run on the chain's workers, one of each at a time; the rest on the
// main thread. The events may fire on any thread and reach the chain only while bound.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/main_thread_call.h"

namespace kv {

class TVLManager;
class TVLShareRequest;

class TAccountManager {
 public:
  // The authenticator URL that carries a new sign-in request; fired by Prepare.
  using TSignInRequestEvent = std::function<void(const std::string& request)>;
  // A change of an upload; main thread.
  using TUploadChangeEvent = std::function<void(TVLShareRequest* request)>;

  virtual ~TAccountManager() = default;

  // TVLManager's operations of the same names, with their results.
  [[nodiscard]] virtual int32_t Prepare() = 0;
  // Prepare unless the manager is busy with another call: then false and nothing done. Without
  // a busy state of its own, a manager always prepares.
  [[nodiscard]] virtual bool TryPrepare(int32_t& result) {
    result = Prepare();
    return true;
  }
  [[nodiscard]] virtual int32_t Authenticate(std::string_view response) = 0;
  virtual bool IsStorageValid() const = 0;
  virtual bool IsSignInPending() const = 0;
  virtual bool SignOut() = 0;
  // Hands an upload of fileName to the manager: 0 when it started, -1 when the manager is not
  // ready (the request is then dropped).
  [[nodiscard]] virtual int32_t Share(const std::string& fileName) = 0;
  // How uploads reach the main thread; set once, before the first Share.
  virtual void SetMainThreadCall(TMainThreadCall call) = 0;

  // Binds the chain's handlers; Unbind cuts them off, so a manager that outlives its chain
  // (held by a worker) fires nothing into it. Any thread.
  void Bind(TSignInRequestEvent onSignInRequest, TUploadChangeEvent onUploadChange);
  void Unbind();

 protected:
  // Fire the bound handlers, if any.
  void SignInRequest(const std::string& request) const;
  void UploadChange(TVLShareRequest* request) const;

 private:
  mutable std::mutex m_mutex;
  TSignInRequestEvent m_onSignInRequest;  // guarded by m_mutex
  TUploadChangeEvent m_onUploadChange;    // guarded by m_mutex
};

// The sharing manager itself, made with no options.
class TVLAccountManager final : public TAccountManager {
 public:
  TVLAccountManager();
  ~TVLAccountManager() override;

  int32_t Prepare() override;
  bool TryPrepare(int32_t& result) override;
  int32_t Authenticate(std::string_view response) override;
  bool IsStorageValid() const override;
  bool IsSignInPending() const override;
  bool SignOut() override;
  int32_t Share(const std::string& fileName) override;
  void SetMainThreadCall(TMainThreadCall call) override;

  TVLManager& Manager() { return *m_manager; }

 private:
  std::unique_ptr<TVLManager> m_manager;
};

using TAccountManagerFactory = std::function<std::shared_ptr<TAccountManager>()>;

}  // namespace kv
