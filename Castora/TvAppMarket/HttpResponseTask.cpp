/*
 * Runs one HTTP request through a platform connection and lets other threads wait, each with a
 * time limit, for the status and headers and then for the whole body. Connection events arrive on
 * the connection's thread and fill guarded slots, each waking the waiters on its own condition
 * variable. startLoad clears both slots and opens the connection. cancel, or a failure, marks both
 * slots ended so that current and later waits return at once.
 */
#include "Castora/TvAppMarket/HttpResponseTask.h"

#include "Castora/Log/ZVLog.h"
#include "platform/runtime/Clock.h"

// The constructor is private, so every task is owned by a shared_ptr; startLoad relies on this to
// hand the connection a weak_from_this.
std::shared_ptr<HttpResponseTask> HttpResponseTask::initWithUrl(const std::string& url, const std::string& method) {
  auto t = std::shared_ptr<HttpResponseTask>(new HttpResponseTask);
  t->url = url;
  t->method = method;
  return t;
}

// The connection is moved out under the lock but destroyed only after the lock is released, when
// conn leaves scope.
HttpResponseTask::~HttpResponseTask() {
  std::unique_ptr<platform::HttpConnection> conn;
  {
    std::lock_guard lock(mConnLock);
    conn = std::move(mConn);
  }
}

// Refuses a second start while a connection exists. Otherwise it clears the answer, the body and
// both ended flags, so waits on a reused task do not return the previous load's results.
bool HttpResponseTask::startLoad() {
  std::lock_guard lock(mConnLock);
  if (mConn) return false;
  {
    std::lock_guard r(mRespMutex);
    mResp.reset();
    mRespEnded = false;
  }
  {
    std::lock_guard r(mRespDataMutex);
    mRespData.reset();
    mRespDataEnded = false;
  }
  mTempRespData.clear();
  platform::HttpConnectionRequest req;
  req.url = url;
  req.method = method;
  req.timeoutSeconds = connectTimeout;
  req.maxBodyBytes = kMaxBodyBytes;
  for (auto& [k, v] : headParams) req.headers.emplace_back(k, v);
  // The request body is sent only with POST; any other method sends none.
  if (method == "POST") req.body = requestBody;
  mConn = platform::HttpConnection::start(req, weak_from_this());
  return mConn != nullptr;
}

// Returns no value when the limit passes, or when the load ends without a response.
std::optional<HttpUrlResponse> HttpResponseTask::getHttpResponseWithTimeOut(double seconds) {
  std::unique_lock lock(mRespMutex);
  auto deadline = platform::now() + platform::seconds(seconds);
  // Ends on the answer, the load's end or the deadline; the clock may return early.
  while (!mResp && !mRespEnded && platform::now() < deadline)
    platform::clock().waitUntil(mRespLock, lock, deadline);
  return mResp;
}

// Set only by connectionDidFinishLoading, so a failed or cancelled load yields no value, not a
// partial body.
std::optional<std::string> HttpResponseTask::getHttpResponseDataWithTimeOut(double seconds) {
  std::unique_lock lock(mRespDataMutex);
  auto deadline = platform::now() + platform::seconds(seconds);
  while (!mRespData && !mRespDataEnded && platform::now() < deadline)
    platform::clock().waitUntil(mRespDataLock, lock, deadline);
  return mRespData;
}

void HttpResponseTask::cancel() {
  std::unique_ptr<platform::HttpConnection> conn;
  {
    std::lock_guard lock(mConnLock);
    conn = std::move(mConn);
    mTempRespData.clear();
  }
  // Outside the lock: cancelling waits for an event in delivery to finish.
  conn.reset();
  {
    std::lock_guard r(mRespMutex);
    mRespEnded = true;
    mRespLock.notify_all();
  }
  {
    std::lock_guard r(mRespDataMutex);
    mRespDataEnded = true;
    mRespDataLock.notify_all();
  }
}

void HttpResponseTask::connectionDidReceiveResponse(long status,
                                                    const std::vector<std::pair<std::string, std::string>>& headers) {
  {
    std::lock_guard lock(mRespMutex);
    mResp = HttpUrlResponse{status, headers};
    mRespLock.notify_all();
  }
  if (auto d = asyncDelegate.lock()) d->connectionDidReceiveResponse(status, headers);
}

void HttpResponseTask::connectionDidReceiveData(const char* data, std::size_t size) {
  {
    std::lock_guard lock(mConnLock);
    mTempRespData.append(data, size);
  }
  if (auto d = asyncDelegate.lock()) d->connectionDidReceiveData(data, size);
}

// Swapping the buffer out under mConnLock leaves it empty for a later load.
void HttpResponseTask::connectionDidFinishLoading() {
  std::string body;
  {
    std::lock_guard lock(mConnLock);
    body.swap(mTempRespData);
  }
  std::lock_guard lock(mRespDataMutex);
  mRespData = std::move(body);
  mRespDataLock.notify_all();
}

void HttpResponseTask::connectionDidFail(const std::string& error) {
  ZVLog::systemLog("connectiondidFailWithError:" + error);
  // Marks both slots ended, so both waits return at once with no value.
  cancel();
  if (auto d = asyncDelegate.lock()) d->connectionDidFail(error);
}
