#pragma once
// What the share tests share: a main loop of the test's own (the test thread is the main thread),
// a stand-in for the manager behind a share request, and the Node decoder of shares.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_thread_call.h"
#include "sharing/share_upload.h"
#include "tests/sharing/standin.h"

namespace kv::test {

// The test thread's queue of calls from workers, run while the test waits in RunUntil.
class TTestMainLoop {
 public:
  TTestMainLoop() : m_state(std::make_shared<TState>()) {}
  ~TTestMainLoop() { Close(); }
  TTestMainLoop(const TTestMainLoop&) = delete;
  TTestMainLoop& operator=(const TTestMainLoop&) = delete;

  // A TMainThreadCall into this loop; it may outlive the loop.
  TMainThreadCall Call() const {
    return [state = m_state](const std::function<void()>& call) { return state->Run(call); };
  }
  // Runs the calls handed over until done() holds; false when it does not within the limit
  // (a guard against a hang, never a measure).
  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(m_state->Mutex);
    for (;;) {
      while (!m_state->Pending.empty() && !m_state->Closed) {
        THanded* handed = m_state->Pending.front();
        m_state->Pending.pop_front();
        lock.unlock();
        std::exception_ptr error;
        try {
          (*handed->Call)();
        } catch (...) {
          error = std::current_exception();
        }
        lock.lock();
        handed->Error = std::move(error);
        handed->Finished = true;
        m_state->Done.notify_all();
      }
      lock.unlock();
      const bool finished = done();
      lock.lock();
      if (finished) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      m_state->Wake.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
  // Shut-down: waiting and later calls return cancelled.
  void Close() {
    const std::lock_guard lock(m_state->Mutex);
    m_state->Closed = true;
    for (THanded* handed : m_state->Pending) handed->Cancelled = true;
    m_state->Pending.clear();
    m_state->Done.notify_all();
  }

 private:
  struct THanded {
    const std::function<void()>* Call = nullptr;
    bool Finished = false, Cancelled = false;
    std::exception_ptr Error;
  };
  struct TState {
    std::thread::id MainThread = std::this_thread::get_id();
    std::mutex Mutex;
    std::condition_variable Wake, Done;
    bool Closed = false;
    std::deque<THanded*> Pending;

    bool Run(const std::function<void()>& call) {
      if (std::this_thread::get_id() == MainThread) {
        {
          const std::lock_guard lock(Mutex);
          if (Closed) return false;
        }
        call();
        return true;
      }
      THanded handed;
      handed.Call = &call;
      std::unique_lock lock(Mutex);
      if (Closed) return false;
      Pending.push_back(&handed);
      Wake.notify_all();
      Done.wait(lock, [&handed] { return handed.Finished || handed.Cancelled; });
      if (handed.Cancelled) return false;
      if (handed.Error) std::rethrow_exception(handed.Error);
      return true;
    }
  };
  std::shared_ptr<TState> m_state;
};

// One notification as the main thread saw it.
struct TChange {
  TVLShareState State;
  TVLErrorKind Error;
  int32_t Uploaded;
};

// The manager's side of a request, over given providers; what the request asks is counted.
class TTestShareHost final : public TVLShareHost {
 public:
  TTestShareHost(TMainThreadCall mainThread, std::function<std::unique_ptr<TVLProvider>()> createProvider,
                 std::shared_ptr<TVLProvider> accountProvider, IECPublicKeyParameters accountKey)
      : m_mainThread(std::move(mainThread)),
        m_createProvider(std::move(createProvider)),
        m_accountProvider(std::move(accountProvider)),
        m_accountKey(std::move(accountKey)) {}

  std::unique_ptr<TVLProvider> CreateUploadProvider() override { return m_createProvider(); }
  std::shared_ptr<TVLProvider> AccountProvider() override { return m_accountProvider; }
  std::string DeviceID() override { return "0A1B2C3D"; }
  bool NoFileCompression() override { return false; }
  bool EncryptBuffer(std::string_view hexKey, const void* data, int64_t length, std::string& encrypted) override {
    if (ThrowInEncrypt) throw std::runtime_error("out of something");
    return TCrypto::EncryptAES(hexKey, data, length, encrypted);
  }
  bool EncryptForAccount(std::string_view text, std::string& encrypted) override {
    return TCrypto::EncryptECIES(m_accountKey, text, encrypted);
  }
  std::string Shorten(std::string_view longLink, const IECPrivateKeyParameters& key, std::string_view pass) override {
    ShortenedLink = longLink;
    return std::string(pass) + TCrypto::AddressOf(TCrypto::PublicKeyOf(key));
  }
  bool RunOnMain(const std::function<void()>& call) override { return m_mainThread(call); }
  void RequestChanged(TVLShareRequest& request) override {
    Changes.push_back({request.Share().State(), request.Share().Error(), request.File_().UploadedPartCount()});
    if (OnChange) OnChange(request);
  }

  // Read and written on the main thread only.
  std::vector<TChange> Changes;
  std::function<void(TVLShareRequest&)> OnChange;
  std::atomic<bool> ThrowInEncrypt{false};
  std::string ShortenedLink;  // written by the upload thread before it reports vssRunning

 private:
  TMainThreadCall m_mainThread;
  std::function<std::unique_ptr<TVLProvider>()> m_createProvider;
  std::shared_ptr<TVLProvider> m_accountProvider;
  IECPublicKeyParameters m_accountKey;
};

inline std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// A JSON document of random strings: compresses to about three quarters.
inline std::string RandomJSON(size_t size, uint32_t seed) {
  static constexpr std::string_view Alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::mt19937 random(seed);
  std::string text = "[";
  while (text.size() < size) {
    text += text.size() > 1 ? ",\"" : "\"";
    for (int i = 0; i < 40; ++i) text += Alphabet[random() % Alphabet.size()];
    text += '"';
  }
  return text + "]";
}

// The Node reader of shares (tests/interop/share_decode.js): its answer lines; status 0 when
// every check held.
inline std::map<std::string, std::string> RunShareDecoder(const std::vector<std::string>& args, int& status) {
  return RunInteropScript("share_decode.js", args, status);
}

}  // namespace kv::test
