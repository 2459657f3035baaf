#pragma once

// Blocking HTTP GET on libcurl, for the application's own downloads (remote
// images, lyrics). Only http and https are fetched, redirects included; bodies
// are capped; a request can be aborted from another thread through a flag.
// The caller decides what a status means: nothing here treats an error page
// as a failure, but every result carries the status.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

struct HttpResponseInfo {
  long status = 0;
  std::int64_t expectedLength = -1;  // -1 when the server gave none
  std::string suggestedFilename;     // from Content-Disposition, empty when none
  std::string contentType;
};

struct HttpOptions {
  long timeoutMs = 10000;                  // whole transfer
  long connectTimeoutMs = 5000;
  std::size_t maxBodyBytes = 32u << 20;    // larger bodies fail the request
  int maxRedirects = 5;
  const std::atomic<bool>* cancel = nullptr;  // set it to abort the transfer
};

struct HttpHandlers {
  // Once, before the first byte of the final answer (or at its end when it has
  // no body). Answer false to stop.
  std::function<bool(const HttpResponseInfo&)> onResponse;
  // Each chunk of the body. Answer false to stop.
  std::function<bool(const char* data, std::size_t size)> onData;
};

struct HttpResult {
  bool completed = false;  // the transfer ran to its end (any status)
  HttpResponseInfo response;
  std::string error;       // why it did not complete
  std::string body;        // filled only by HttpClient::fetch

  bool ok() const { return completed && response.status >= 200 && response.status < 300; }
};

class HttpClient {
 public:
  // True for a well-formed http or https URL with a host.
  static bool isFetchableUrl(const std::string& url);
  // Streams the answer to the handlers; blocks the calling thread.
  static HttpResult get(const std::string& url, const HttpOptions& options,
                        const HttpHandlers& handlers);
  // The whole body in the result.
  static HttpResult fetch(const std::string& url, const HttpOptions& options = {});
  // Percent-escapes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~).
  static std::string escape(const std::string& text);
  // The URL's scheme, host and port ("http://h:80"), lower-cased; empty when
  // the URL is not fetchable.
  static std::string origin(const std::string& url);
};

}  // namespace platform
