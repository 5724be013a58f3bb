#include "sharing/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <new>

namespace kv {
namespace {

struct TCurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using TCurlHandle = std::unique_ptr<CURL, TCurlDeleter>;
// CURLM and CURL are the same type to the compiler: a deleter of its own.
struct TCurlMultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using TCurlMulti = std::unique_ptr<CURLM, TCurlMultiDeleter>;
using TCurlHeaders = std::unique_ptr<curl_slist, TCurlDeleter>;

// The longest wait for the sockets between two looks at the cancellation, should its wake-up
// not come through.
constexpr int WaitSliceMs = static_cast<int>(TCancellation::PollInterval.count());

// Runs the transfer of curl to its end; CURLE_ABORTED_BY_CALLBACK when it was cancelled.
// Cancel wakes the wait on the sockets at once (curl_multi_wakeup from its thread).
CURLcode Perform(CURL* curl, const TCancellation* cancellation) {
  const TCurlMulti multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  CURLM* const handle = multi.get();
  const TCancellation::TRequestScope scope(cancellation, [handle] { curl_multi_wakeup(handle); });
  if (!scope.Engaged()) return CURLE_ABORTED_BY_CALLBACK;
  if (curl_multi_add_handle(handle, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  for (int running = 1;;) {
    if (cancellation && cancellation->Cancelled()) break;
    if (curl_multi_perform(handle, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      const CURLMsg* message = curl_multi_info_read(handle, &left);
      result = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_FAILED_INIT;
      break;
    }
    if (curl_multi_poll(handle, nullptr, 0, WaitSliceMs, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(handle, curl);
  return result;
}

// Appends one line; false when libcurl cannot copy it.
bool AddHeader(TCurlHeaders& list, const char* line) {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (!grown) return false;
  list.release();
  list.reset(grown);
  return true;
}

// libcurl's write callback: a return short of the offered size ends the transfer with an error,
// so an over-long body, like a failed allocation, is no answer.
size_t AppendBody(char* data, size_t size, size_t count, void* target) {
  auto& body = *static_cast<std::string*>(target);
  const size_t bytes = size * count;
  if (bytes > static_cast<size_t>(TNetwork::MaxBodySize) - body.size()) return 0;
  try {
    body.append(data, bytes);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return bytes;
}

// Every option is set on a fresh handle; any refused option makes the request fail unsent.
bool Configure(CURL* curl, const std::string& url, std::string& body, const curl_slist* headers,
               const std::string& method, std::string_view data, bool postBody) {
  bool ok = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(curl, option, value) == CURLE_OK;
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // The empty string turns off every proxy, those of the environment included.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!TNetwork::CAFile.empty()) {
    set(CURLOPT_CAINFO, TNetwork::CAFile.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(TNetwork::ConnectTimeoutMs));
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(TNetwork::StallTimeoutSeconds));
  const int64_t sent = postBody ? static_cast<int64_t>(data.size()) : 0;
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(TNetwork::DeadlineFor(sent)));
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(TNetwork::MaxBodySize));
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_USERAGENT, "Kestova Viewer");
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_WRITEFUNCTION, &AppendBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&body));
  if (postBody) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
    set(CURLOPT_POSTFIELDS, data.data());
  } else if (method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    // Another method, an empty POST included, goes out without a body.
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  return ok;
}

}  // namespace

void StartNetwork() { curl_global_init(CURL_GLOBAL_DEFAULT); }

bool TNetwork::Request(const std::string& url, int32_t& status, std::string& body,
                       std::span<const std::string> headers, const std::string& method,
                       std::string_view data, std::string_view mimeType,
                       const TCancellation* cancellation) {
  body.clear();
  status = NoAnswerStatus;
  auto noAnswer = [&] {
    body.clear();
    status = NoAnswerStatus;
    return false;
  };

  const bool postBody = method == "POST" && !data.empty();
  TCurlHeaders lines;
  for (const std::string& line : headers)
    if (!AddHeader(lines, line.c_str())) return noAnswer();
  // libcurl would otherwise hold a large body back for a "100 Continue" that may never come.
  if (!AddHeader(lines, "Expect:")) return noAnswer();
  if (postBody) {
    // An empty type removes libcurl's form type rather than sending one of its own.
    const std::string typeLine = "Content-Type: " + std::string(mimeType);
    if (!AddHeader(lines, mimeType.empty() ? "Content-Type:" : typeLine.c_str())) return noAnswer();
  }

  const TCurlHandle curl(curl_easy_init());
  if (!curl || !Configure(curl.get(), url, body, lines.get(), method, data, postBody)) return noAnswer();
  if (Perform(curl.get(), cancellation) != CURLE_OK) return noAnswer();
  long code = 0;
  if (curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code <= 0 || code > 999)
    return noAnswer();
  status = static_cast<int32_t>(code);
  return status < 300;
}

int64_t TNetwork::DeadlineFor(int64_t bodySize) {
  const int64_t rate = std::max<int64_t>(UploadBytesPerSecond, 1);
  return std::max<int64_t>(DeadlineMs, 1) + std::max<int64_t>(bodySize, 0) * 1000 / rate;
}

int32_t TNetwork::StatusToResult(int32_t status) {
  switch (status) {
    case 200:
    case 202:
      return 0;
    case 404:
      return 2;
    case 403:
      return 3;
    case 500:
      return 4;
    case 401:
      return 5;
    case 503:
      return 6;
    default:
      return 1;
  }
}

}  // namespace kv
