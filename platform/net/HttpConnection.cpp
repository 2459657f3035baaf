/*
 * Runs one HTTP request on a curl multi handle driven by a thread of its own, with the time limit
 * kept on the application's clock. start builds a shared State that holds the handles and copies
 * of the body and headers, then hands it to the thread. The header and body callbacks turn curl's
 * output into listener events as they come, and run reports the end or the failure. cancel sets
 * the atomic flag that every callback and listener() checks, wakes the poll, and joins unless it
 * is called on the worker thread itself.
 */
#include "platform/net/HttpConnection.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "platform/net/HttpClient.h"
#include "platform/runtime/Clock.h"

namespace platform {

// Shared by the HttpConnection and its worker thread. curl's callbacks get its raw address, which
// stays valid because the thread holds a reference until run returns.
struct HttpConnection::State {
  std::weak_ptr<HttpConnectionDelegate> delegate;
  std::atomic<bool> cancelled{false};
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  // An owned copy of the request body. CURLOPT_POSTFIELDS keeps only the pointer, so the bytes
  // must live as long as the easy handle.
  std::string body;
  std::size_t maxBody = 0;
  std::size_t received = 0;
  bool tooLarge = false;
  bool timedOut = false;
  TimePoint deadline{};
  bool responded = false;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;

  // The easy handle leaves the multi before either is cleaned up. The header list is freed last
  // because the easy handle refers to it until then.
  ~State() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(headerList);
  }

  std::shared_ptr<HttpConnectionDelegate> listener() {
    // Null once cancelled, so no event goes out after cancel, even while the delegate still
    // exists.
    return cancelled.load() ? nullptr : delegate.lock();
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    std::size_t n = size * count;
    if (s->cancelled) return 0;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line: an interim answer's headers are forgotten.
      s->headers.clear();
      return n;
    }
    // A blank line ends a header block. Only a final answer (status 200 or above) is reported, and
    // only once, so a 100 Continue block is skipped and its headers are cleared by the next status
    // line.
    if (line.empty()) {
      long code = 0;
      curl_easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200 && !s->responded) {
        s->responded = true;
        s->status = code;
        if (auto d = s->listener()) d->connectionDidReceiveResponse(code, s->headers);
      }
      return n;
    }
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      // For example, "Content-Type:  text/html" becomes (Content-Type, text/html): spaces and tabs
      // after the colon are skipped, and lines without a colon are dropped.
      std::size_t v = colon + 1;
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
      s->headers.emplace_back(line.substr(0, colon), line.substr(v));
    }
    return n;
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    std::size_t n = size * count;
    if (s->cancelled) return 0;
    // Checked before counting, so received never exceeds maxBody. With maxBody 1048576 and 1048000
    // bytes received, a 1000-byte chunk sets tooLarge, and returning 0 makes curl fail the
    // transfer; run then reports "body larger than 1048576 bytes".
    if (s->received + n > s->maxBody) {
      s->tooLarge = true;
      return 0;
    }
    s->received += n;
    if (auto d = s->listener()) d->connectionDidReceiveData(data, n);
    return n;
  }

  void run() {
    int running = 1;
    while (!cancelled && running) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      if (!running) break;
      // The exchange's limit runs on the application's clock, as every other
      // wait of the callers does; curl's own limit is only a backstop.
      auto left = deadline - now();
      if (left <= Duration::zero()) {
        timedOut = true;
        break;
      }
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
      // The wait is clamped to between 1 and 200 ms, so the cancel flag and the deadline are
      // checked at least every 200 ms, even without curl_multi_wakeup.
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(ms, 1, 200)), nullptr);
    }
    if (cancelled) return;
    // CURLE_FAILED_INIT remains when the loop left on a multi error and no completion message
    // came; a DONE message overrides either default.
    CURLcode result = timedOut ? CURLE_OPERATION_TIMEDOUT : CURLE_FAILED_INIT;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg == CURLMSG_DONE) result = m->data.result;
    }
    auto d = listener();
    if (!d) return;
    if (result == CURLE_OK) {
      // An answer whose closing blank header line never reached onHeader is reported here, so a
      // finish is always preceded by a response.
      if (!responded) {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        responded = true;
        d->connectionDidReceiveResponse(status, headers);
      }
      // listener() is asked again because the response callback may itself have cancelled.
      if (listener()) d->connectionDidFinishLoading();
    } else {
      d->connectionDidFail(tooLarge ? std::string("body larger than ") + std::to_string(maxBody) + " bytes"
                                    : curl_easy_strerror(result));
    }
  }
};

std::unique_ptr<HttpConnection> HttpConnection::start(const HttpConnectionRequest& request,
                                                      std::weak_ptr<HttpConnectionDelegate> delegate) {
  // Any null return after the State exists leaves the cleanup of the handles already made to
  // State's destructor.
  if (!HttpClient::isFetchableUrl(request.url)) return nullptr;
  auto s = std::make_shared<State>();
  s->delegate = std::move(delegate);
  s->maxBody = request.maxBodyBytes;
  s->multi = curl_multi_init();
  s->easy = curl_easy_init();
  if (!s->multi || !s->easy) return nullptr;
  CURL* e = s->easy;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // For example, timeoutSeconds 60 gives a deadline of now() plus 60 s on the application's clock,
  // a curl total limit of 120000 ms and a connect limit of 60000 ms.
  s->deadline = now() + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(request.timeoutSeconds));
  // Backstop on real time, well past the limit kept on the application's clock.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>((request.timeoutSeconds + 60) * 1000));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeoutSeconds * 1000));
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // A POST always sends a body, possibly empty. For another method with a body, CUSTOMREQUEST
  // keeps the method's name while CURLOPT_POST makes curl send the bytes.
  if (request.method == "POST" || !request.body.empty()) {
    s->body = request.body;
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, s->body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s->body.size()));
  }
  for (auto& [name, value] : request.headers) {
    s->headerList = curl_slist_append(s->headerList, (name + ": " + value).c_str());
  }
  // No 100-continue round trip: the peers answer the request as sent.
  s->headerList = curl_slist_append(s->headerList, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, s->headerList);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &State::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, s.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &State::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, s.get());
  if (curl_multi_add_handle(s->multi, e) != CURLM_OK) return nullptr;
  std::unique_ptr<HttpConnection> c(new HttpConnection(s));
  // The thread captures the shared State by value, so the State outlives this object when it is
  // destroyed mid-request.
  c->thread_ = std::thread([s] { s->run(); });
  return c;
}

HttpConnection::HttpConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}

HttpConnection::~HttpConnection() {
  cancel();
  // From a listener call the thread cannot wait for itself: it ends on its own.
  if (thread_.joinable()) thread_.detach();
}

void HttpConnection::cancel() {
  state_->cancelled = true;
  // Wakes a curl_multi_poll in progress so run sees the flag without waiting out its timeout.
  curl_multi_wakeup(state_->multi);
  // A join on the worker's own thread, as when a listener calls cancel, would never return, so
  // that case only sets the flag.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace platform
