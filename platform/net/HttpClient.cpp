/*
 * Runs one blocking libcurl GET per call and turns its outcome into an HttpResult. get checks the
 * URL through splitUrl, which also does the one-time global curl init, then sets up an easy
 * handle. It points curl's header, write and progress callbacks at a Transfer on its stack, which
 * links the options, handlers and result. onHeader tracks the Content-Disposition filename,
 * onWrite reports the response once and then streams body chunks under the size cap, and
 * onProgress polls the cancel flag. After perform, the flags those callbacks set choose the error
 * text; fetch is get with a handler that collects the body.
 */
#include "platform/net/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace platform {

namespace {

// curl_global_init has to run once per process before any handle exists. get reaches this through
// isFetchableUrl before curl_easy_init, so every handle is made after it.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lower-cases byte by byte; casting to unsigned char keeps bytes above 127 away from tolower's
// negative-value range.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

struct UrlParts {
  std::string scheme, host, port;
};

bool splitUrl(const std::string& url, UrlParts* out) {
  globalInit();
  CURLU* h = curl_url();
  if (!h) return false;
  bool ok = curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (ok) ok = curl_url_get(h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
  if (ok) ok = curl_url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  if (ok) ok = curl_url_get(h, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
  if (ok) {
    out->scheme = lower(scheme);
    out->host = lower(host);
    out->port = port;
    ok = (out->scheme == "http" || out->scheme == "https") && !out->host.empty();
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(h);
  return ok;
}

// Per-request state shared by the three callbacks through their user pointer. It lives on get's
// stack, so it stays valid for the whole of curl_easy_perform.
struct Transfer {
  CURL* curl = nullptr;
  const HttpOptions* options = nullptr;
  const HttpHandlers* handlers = nullptr;
  HttpResult* result = nullptr;
  std::string headerFilename;
  bool responded = false;
  bool stoppedByHandler = false;
  bool tooLarge = false;
  std::size_t received = 0;

  // Fills the response info from curl and calls onResponse at most once. The first body chunk
  // triggers it from onWrite, and get calls it again after a successful transfer so a bodiless
  // answer is reported too. Later calls answer true, so only the first can stop the transfer.
  bool respond() {
    if (responded) return true;
    responded = true;
    auto& r = result->response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    curl_off_t len = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK)
      r.expectedLength = len;
    char* ct = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) r.contentType = ct;
    r.suggestedFilename = headerFilename;
    if (handlers->onResponse && !handlers->onResponse(r)) {
      stoppedByHandler = true;
      return false;
    }
    return true;
  }
};

// Content-Disposition's filename="...", kept per header block (redirects
// bring several blocks; the last one is the answer's).
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * n);
  // Clearing the filename on every status line is what keeps it per header block.
  if (line.rfind("HTTP/", 0) == 0) t->headerFilename.clear();
  std::string l = lower(line);
  if (l.rfind("content-disposition:", 0) == 0) {
    auto p = l.find("filename=");
    if (p != std::string::npos) {
      // The offset found in the lower-cased copy is valid in the original, which has the same
      // length, so the value keeps its case; 9 is the length of "filename=". For example,
      // `attachment; filename="Song.mp3"` followed by CR LF yields Song.mp3 once the trailing CR,
      // LF, spaces and semicolons and then the quotes are removed.
      std::string v = line.substr(p + 9);
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == ';'))
        v.pop_back();
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      t->headerFilename = v;
    }
  }
  return size * n;
}

size_t onWrite(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t bytes = size * n;
  // Any return other than bytes makes curl abort with a write error; get then uses tooLarge or
  // stoppedByHandler to name the cause.
  if (!t->respond()) return 0;
  t->received += bytes;
  // The running total enforces the cap as chunks arrive, whatever size the server announced.
  if (t->received > t->options->maxBodyBytes) {
    t->tooLarge = true;
    return 0;
  }
  if (t->handlers->onData && !t->handlers->onData(data, bytes)) {
    t->stoppedByHandler = true;
    return 0;
  }
  return bytes;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which get reports as
  // "cancelled". curl calls this only because NOPROGRESS is cleared below.
  return (t->options->cancel && t->options->cancel->load()) ? 1 : 0;
}

}  // namespace

bool HttpClient::isFetchableUrl(const std::string& url) {
  UrlParts p;
  return splitUrl(url, &p);
}

std::string HttpClient::origin(const std::string& url) {
  UrlParts p;
  if (!splitUrl(url, &p)) return {};
  return p.scheme + "://" + p.host + ":" + p.port;
}

std::string HttpClient::escape(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Each other byte becomes two hex digits taken from its high and low nibble; '/' gives the
      // indices 2 and 15, hence "%2F".
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

HttpResult HttpClient::get(const std::string& url, const HttpOptions& options,
                           const HttpHandlers& handlers) {
  HttpResult result;
  if (!isFetchableUrl(url)) {
    result.error = "unsupported URL";
    return result;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.error = "no HTTP handle";
    return result;
  }
  Transfer t;
  t.curl = curl;
  t.options = &options;
  t.handlers = &handlers;
  t.result = &result;
  // curl writes a detailed message here on failure; when it stays empty, the code falls back to
  // curl_easy_strerror.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A maxRedirects of 0 turns following off, so a 3xx comes back as the final answer instead of
  // failing.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.maxRedirects > 0 ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(options.maxRedirects));
  // Keeps curl from using signals for its timeouts, since this can run on any thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeoutMs);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodyBytes));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    // An answer without a body still reaches onResponse.
    if (t.respond()) {
      result.completed = true;
    } else {
      result.error = "stopped";
    }
  } else if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    // Checked before stoppedByHandler. An overflow seen in onWrite sets tooLarge, while curl's own
    // MAXFILESIZE limit ends with CURLE_FILESIZE_EXCEEDED.
    result.error = "body too large";
  } else if (t.stoppedByHandler) {
    result.error = "stopped";
  } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
    result.error = "cancelled";
  } else {
    result.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  }
  // A transfer that failed before any body byte still reports the status curl received, for
  // example a timeout after the headers arrived.
  if (!t.responded) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.response.status);
  curl_easy_cleanup(curl);
  return result;
}

HttpResult HttpClient::fetch(const std::string& url, const HttpOptions& options) {
  std::string body;
  HttpHandlers h;
  // The lambda captures body by reference; get returns before body leaves scope, so every chunk
  // lands here and is then moved into the result.
  h.onData = [&body](const char* d, std::size_t n) {
    body.append(d, n);
    return true;
  };
  HttpResult r = get(url, options, h);
  r.body = std::move(body);
  return r;
}

}  // namespace platform
