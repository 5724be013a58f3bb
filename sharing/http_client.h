#pragma once
// HTTP requests of the sharing services: one request per call, each with a client of its own
// and no connection kept, over libcurl. Stateless apart from the settings below; any thread,
// several requests at once. A request under a cancellation ends as soon as it is cancelled.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sharing/cancellation.h"

namespace kv {

// Starts libcurl for the whole process. Call once, before any thread starts and before the
// first request; nothing ends it, as workers may still be sending when the program ends.
void StartNetwork();

class TNetwork final {
 public:
  TNetwork() = delete;

  // The status reported for a request that got no complete answer.
  static constexpr int32_t NoAnswerStatus = 500;
  // The largest answer body taken; a longer one counts as no answer.
  static constexpr int64_t MaxBodySize = 16 * 1024 * 1024;

  // Settings, set before the first request and left alone while requests run.
  // PEM file of the certificates HTTPS servers are verified against; empty: the system's store.
  static inline std::string CAFile;
  // Longest wait for the connection, TLS included.
  static inline int32_t ConnectTimeoutMs = 30000;
  // A transfer that moves no byte for this long is given up.
  static inline int32_t StallTimeoutSeconds = 60;
  // Longest time a request may take from its start to the end of its answer, so that a peer
  // that keeps sending a byte now and then cannot hold it for ever. A request with a body gets
  // one more second for every UploadBytesPerSecond bytes of it: a part upload's time grows with
  // the part.
  static inline int32_t DeadlineMs = 180000;
  static inline int32_t UploadBytesPerSecond = 4096;

  // The deadline of a request carrying bodySize bytes, in milliseconds.
  [[nodiscard]] static int64_t DeadlineFor(int64_t bodySize);

  // Sends one request and reads the whole answer. headers are complete header lines, sent in
  // their order; data and mimeType give the body and its type only when method is exactly
  // "POST" and data is not empty (an empty POST carries neither type nor length). Redirects are
  // not followed, only http and https are spoken, and no proxy is used. True when an answer
  // arrived with a status below 300; body then holds the answer's body whatever the status.
  // Without a complete answer (name, connection, TLS or verification failure, a transfer cut
  // or stalled after the status line, a body over MaxBodySize, the deadline passed) false,
  // status 500, body empty. So is a request under a cancellation that is cancelled: it is not
  // sent when cancelled before, and ends at once, whatever came of it so far, when cancelled
  // while it runs.
  // Requires: StartNetwork has run; method is a request method such as "GET" or "POST".
  [[nodiscard]] static bool Request(const std::string& url, int32_t& status, std::string& body,
                                    std::span<const std::string> headers, const std::string& method,
                                    std::string_view data, std::string_view mimeType,
                                    const TCancellation* cancellation = nullptr);

  // The Gaia hub's result code of an HTTP status: 200 and 202 give 0, 404 gives 2, 403 gives 3,
  // 500 gives 4, 401 gives 5, 503 gives 6, and every other status 1.
  [[nodiscard]] static int32_t StatusToResult(int32_t status);
};

}  // namespace kv
