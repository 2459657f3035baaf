#pragma once

// One HTTP request whose response and whose complete body can each be awaited
// with a time limit. The connection delivers its events on a thread of its
// own, never on the waiting thread, so a waiting caller cannot hold them up.
// Waits read the process clock (virtual in tests).

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/HttpConnection.h"

struct HttpUrlResponse {
  long statusCode = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

class HttpResponseTask : public platform::HttpConnectionDelegate,
                         public std::enable_shared_from_this<HttpResponseTask> {
 public:
  // Bodies above this fail the request: the box's answers are a few hundred bytes.
  static constexpr std::size_t kMaxBodyBytes = 64 * 1024;

  static std::shared_ptr<HttpResponseTask> initWithUrl(const std::string& url, const std::string& method);
  ~HttpResponseTask() override;

  std::string url;
  std::string method;
  double connectTimeout = 3.0;
  std::map<std::string, std::string> headParams;
  std::string requestBody;
  // Listener of the data events; nothing in the application sets it.
  std::weak_ptr<platform::HttpConnectionDelegate> asyncDelegate;

  bool startLoad();
  std::optional<HttpUrlResponse> getHttpResponseWithTimeOut(double seconds);
  std::optional<std::string> getHttpResponseDataWithTimeOut(double seconds);
  void cancel();

  // Connection events (the connection's thread).
  void connectionDidReceiveResponse(long status,
                                    const std::vector<std::pair<std::string, std::string>>& headers) override;
  void connectionDidReceiveData(const char* data, std::size_t size) override;
  void connectionDidFinishLoading() override;
  void connectionDidFail(const std::string& error) override;

 private:
  HttpResponseTask() = default;

  std::mutex mConnLock;  // guards mConn and mTempRespData
  std::unique_ptr<platform::HttpConnection> mConn;
  std::string mTempRespData;
  std::mutex mRespMutex;
  std::condition_variable mRespLock;
  std::optional<HttpUrlResponse> mResp;
  // Set when the load is cancelled or fails, so that a wait begun afterwards
  // returns at once instead of sitting out its whole time limit.
  bool mRespEnded = false;
  std::mutex mRespDataMutex;
  std::condition_variable mRespDataLock;
  std::optional<std::string> mRespData;
  bool mRespDataEnded = false;
};
