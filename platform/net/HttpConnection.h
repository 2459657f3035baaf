#pragma once

// One HTTP request (any method, with a body) run on a thread of its own, its
// events handed to a listener on that thread as they happen: the final
// response's status and headers, each chunk of the body, the end, or the
// failure. This is the connection under the application's blocking request
// tasks, which wait for those events on other threads.
//
// Only http and https are fetched; bodies above the cap fail the request.
// cancel() may be called from any thread, the listener's included; after it
// returns (from another thread) no further event is delivered.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

struct HttpConnectionRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;            // sent when not empty (or for POST, even empty)
  double timeoutSeconds = 60;  // the whole exchange, on the application's clock
  std::size_t maxBodyBytes = 1u << 20;
};

class HttpConnectionDelegate {
 public:
  virtual ~HttpConnectionDelegate() = default;
  // Status line and headers of the final answer (names as sent).
  virtual void connectionDidReceiveResponse(long status,
                                            const std::vector<std::pair<std::string, std::string>>& headers) = 0;
  virtual void connectionDidReceiveData(const char* data, std::size_t size) = 0;
  virtual void connectionDidFinishLoading() = 0;
  virtual void connectionDidFail(const std::string& error) = 0;
};

class HttpConnection {
 public:
  // Starts the request; null when the URL is not http(s) or no transfer can
  // be made. The delegate is held weakly.
  static std::unique_ptr<HttpConnection> start(const HttpConnectionRequest& request,
                                               std::weak_ptr<HttpConnectionDelegate> delegate);
  ~HttpConnection();  // cancels
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  void cancel();

 private:
  struct State;
  explicit HttpConnection(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace platform
