/*
 * Runs one box-screen stream at a time. startReverseMirror builds the socket, the chunk queue, the
 * GL view and the decoder, in that order; stopReverseMirror tears them down. Socket reads fill the
 * queue on the main loop, the decoder drains it on its own thread, and slotReturned/resumeReading
 * restart paused reads. The run_ counter is bumped at every start, stop and failed start, so
 * posted work from an ended run finds a different value and drops itself. Listener calls are made
 * without holding lock_.
 */
#include "Castora/Mirror/ZVReverseMirror.h"

#include "Castora/Mirror/MirrorLog.h"
#include "platform/runtime/RunLoop.h"

namespace {
const char kRetryOperation[] = "retryConnectSocket";
}

ZVReverseMirror::ZVReverseMirror()
    : splitter_(ZVVideoDecoder::kUnitBufferSize, ZVVideoDecoder::kUnitTailRoom) {}

ZVReverseMirror::~ZVReverseMirror() { stopReverseMirror(); }

// Runs inline on the main thread. Otherwise the call is posted and dropped if the object has died
// by then.
void ZVReverseMirror::callOnMain(std::function<void()> call) {
  if (platform::RunLoop::isMainThread()) {
    call();
  } else {
    platform::RunLoop::main().post([weak = weak_from_this(), call = std::move(call)] {
      if (auto keep = weak.lock()) call();
    });
  }
}

int ZVReverseMirror::startReverseMirror(const std::string& host, int port,
                                        std::shared_ptr<ZVReverseMirrorProtocol> delegate) {
  // Holds a strong reference for the whole call, because the failure path may let the listener
  // release the last owner.
  auto keep = weak_from_this().lock();
  std::unique_lock<std::recursive_mutex> guard(lock_);
  // A second start while a run is going on changes nothing, not even the listener.
  if (started_) return 0;
  ZVMirrorLog("startReverseMirror......");
  ++run_;
  retryCount_ = 0;
  needRetry_ = false;
  hostIp_ = host;
  hostPort_ = port;
  delegate_ = std::move(delegate);
  firstOutputFrame_ = true;
  mConnectState_ = kIdle;
  readPaused_ = false;
  resumePosted_ = false;
  pausedChunk_.clear();
  // The socket is created with this object as its delegate, so every socket callback in this file
  // belongs to the current run's socket.
  mReverseMirrorSocket_ = std::make_unique<platform::RunLoopTcpSocket>(this);

  std::string error;
  // Success here means only that the connect began; the real outcome arrives in socketDidConnect
  // or socketDidDisconnect.
  bool connecting = connectScoket(host, port, &error);
  bool decoderOpen = false;
  if (connecting) {
    initBufferManager();
    // The GL view is made before the decoder because initDecoder hands the view's picture memory
    // to the decoder.
    initGLView();
    decoderOpen = initDecoder();
  } else {
    ZVMirrorLog("err:%s", error.c_str());
  }
  if (connecting && decoderOpen) {
    started_ = true;
    return 0;
  }
  // Nothing of this run may call back later.
  closeSocket();
  deinitBufferManager();
  deinitDecoder();
  deinitGLView();
  auto listener = std::move(delegate_);
  delegate_.reset();
  mConnectState_ = kIdle;
  // A second bump, so anything the failed attempt posted is ignored.
  ++run_;
  // The lock is released before the listener is called, so listener code does not run under it;
  // callOnMain may run it inline.
  guard.unlock();
  if (listener) callOnMain([this, listener] { listener->onConnectFailed(this); });
  return 1;
}

int ZVReverseMirror::stopReverseMirror() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Stopping when no run is going on is a no-op, and the result is always 0.
  if (!started_) return 0;
  ++run_;
  // Cancels a pending reconnect, which is registered with this object as its target.
  platform::RunLoop::main().cancelPerforms(this);
  // The listener is dropped first, so no later notify of this run reaches it.
  delegate_.reset();
  closeSocket();
  // The queue goes first so that a decode loop waiting for data wakes up.
  deinitBufferManager();
  deinitDecoder();
  // The view goes after the decoder because outPutFrame draws into it on the decode thread.
  deinitGLView();
  readPaused_ = false;
  pausedChunk_.clear();
  mConnectState_ = kIdle;
  started_ = false;
  return 0;
}

bool ZVReverseMirror::isReverseMirrorStarted() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return started_;
}

bool ZVReverseMirror::connectScoket(const std::string& host, int port, std::string* error) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The state is set before the attempt, so a disconnect callback raised by it is handled as a
  // failed connect, not a drop.
  mConnectState_ = kConnecting;
  std::string why;
  // The range is checked before narrowing to 16 bits: without it, 70000 would wrap to port 4464.
  bool ok = mReverseMirrorSocket_ && port > 0 && port <= 65535 &&
            mReverseMirrorSocket_->connectToHost(host, static_cast<std::uint16_t>(port),
                                                 platform::seconds(timing_.connectTimeout), &why);
  if (!ok) {
    if (why.empty()) why = "bad port or no socket";
    ZVMirrorLog("Connect error:%s", why.c_str());
    if (error) *error = why;
  }
  return ok;
}

bool ZVReverseMirror::retryConnectSocket(std::string* error) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return connectScoket(hostIp_, hostPort_, error);
}

// Reconnect schedule: for attempt n the delay is 1 unit when n is 0, else 2n+1, giving 1, 3 and 5.
// The fourth call (n = 3) gives up. A failed reconnect comes back through socketDidDisconnect in
// the connecting state and lands here again.
void ZVReverseMirror::retry() {
  std::unique_lock<std::recursive_mutex> guard(lock_);
  if (!needRetry_) {
    ZVMirrorLog("Not need retry");
    return;
  }
  const int n = retryCount_;
  retryDelay_ = n == 0 ? 1 : 2 * n + 1;
  retryCount_ = n + 1;
  if (n < kMaxRetries) {
    std::weak_ptr<ZVReverseMirror> weak = weak_from_this();
    const unsigned long run = run_;
    auto* self = this;
    platform::RunLoop::main().performAfter(
        platform::seconds(retryDelay_ * timing_.retryUnit), this, kRetryOperation,
        [weak, self, run] {
          auto keep = weak.lock();
          // A reconnect scheduled by an earlier run, or outliving the object, does nothing.
          if (!keep || self->run_ != run) return;
          self->retryConnectSocket(nullptr);
        });
    return;
  }
  // The lock is released because both notify paths call the listener and then stop the run.
  guard.unlock();
  // A stream that once connected is reported as lost; one that never connected is reported as
  // failed.
  if (succeedBefore()) {
    ZVMirrorLog("Reserver Mirror connect success before,notify disconnect");
    notifyDisconnect();
  } else {
    ZVMirrorLog("Reserver Mirror not connect success before,notify connect failed");
    notifyConnectFailed();
  }
}

void ZVReverseMirror::notifyConnected() {
  std::shared_ptr<ZVReverseMirrorProtocol> listener;
  std::shared_ptr<ZVGLView> view;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    succeedBefore_ = true;
    mConnectState_ = kConnected;
    // Resetting the count gives a later drop the full 1, 3, 5 schedule again.
    retryCount_ = 0;
    listener = delegate_;
    view = mGLView_;
  }
  if (listener) callOnMain([this, listener, view] { listener->onConnected(this, view); });
}

void ZVReverseMirror::notifyConnectFailed() {
  // Keeps the object alive through the stop and the listener call, either of which may drop the
  // last owner.
  auto keep = weak_from_this().lock();
  std::shared_ptr<ZVReverseMirrorProtocol> listener;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    mConnectState_ = kIdle;
    listener = delegate_;
  }
  // The listener is told before the stop drops it.
  if (listener) callOnMain([this, listener] { listener->onConnectFailed(this); });
  stopReverseMirror();
}

void ZVReverseMirror::notifyDisconnect() {
  auto keep = weak_from_this().lock();
  std::shared_ptr<ZVReverseMirrorProtocol> listener;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    mConnectState_ = kIdle;
    listener = delegate_;
  }
  if (listener) callOnMain([this, listener] { listener->onDisConnected(this); });
  stopReverseMirror();
}

// ---- decode thread ----

int ZVReverseMirror::readMeiaData(std::uint8_t* buf, int* size) {
  return splitter_.readMeiaData(buf, size);
}

int ZVReverseMirror::outPutFrame(MirrorVideoFrameYUV& frame) {
  // Only the first frame after a start passes this exchange, because start sets the flag to true.
  if (firstOutputFrame_.exchange(false)) {
    std::weak_ptr<ZVReverseMirror> weak = weak_from_this();
    const unsigned long run = run_;
    auto* self = this;
    platform::RunLoop::main().post([weak, self, run] {
      auto keep = weak.lock();
      if (!keep) return;
      std::shared_ptr<ZVReverseMirrorProtocol> listener;
      std::shared_ptr<ZVGLView> view;
      {
        std::lock_guard<std::recursive_mutex> guard(self->lock_);
        // Checked again on the main thread: a frame from a stopped or newer run must not reach the
        // current listener.
        if (self->run_ != run || !self->started_) return;
        listener = self->delegate_;
        view = self->mGLView_;
      }
      if (listener) listener->onFrameStartOutput(self, view);
    });
  }
  {
    std::lock_guard<std::mutex> guard(observerLock_);
    if (frameObserver_) {
      frame.packLentPlanes();
      frameObserver_(frame);
    }
  }
  // The view lives until the decode thread has ended (stop order).
  if (mGLView_) mGLView_->render(&frame);
  return 0;
}

// Takes one full chunk and hands its slot back without using the data. The queue pointer is copied
// under the lock so a concurrent stop cannot free it during the call.
void ZVReverseMirror::readMeiaData() {
  std::shared_ptr<ZVBuffManager> queue;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    queue = bufManager_;
  }
  ZVChunk chunk;
  if (queue && queue->getFullBuffer(chunk)) queue->putEmptyBuffer();
}

// ---- socket callbacks, main thread ----

bool ZVReverseMirror::socketWillConnect(platform::RunLoopTcpSocket&) { return true; }

void ZVReverseMirror::socketDidConnect(platform::RunLoopTcpSocket& socket, const std::string&,
                                       std::uint16_t) {
  auto keep = weak_from_this().lock();
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A chunk still waiting for a slot starts the reading again itself.
    if (!readPaused_) socket.readData(0);
  }
  notifyConnected();
}

void ZVReverseMirror::socketDidReadData(platform::RunLoopTcpSocket& socket,
                                        std::vector<std::uint8_t> data, long) {
  // Read on the main thread without lock_; start and stop, which replace the queue, also run on
  // the main thread.
  std::shared_ptr<ZVBuffManager> queue = bufManager_;
  if (!queue) return;
  // When no slot is free, no further read is requested, so the socket stops reading until
  // resumeReading. The chunk is kept rather than dropped.
  if (!queue->tryGetEmptyBuffer()) {
    pausedChunk_ = std::move(data);
    readPaused_ = true;
    // A slot returned between the try and the flag would not wake us: look again.
    if (!queue->tryGetEmptyBuffer()) return;
    readPaused_ = false;
    data = std::move(pausedChunk_);
    pausedChunk_.clear();
  }
  queue->putFullBuffer(std::move(data));
  socket.readData(0);
}

void ZVReverseMirror::socketDidDisconnect(platform::RunLoopTcpSocket&, const std::string& error) {
  auto keep = weak_from_this().lock();
  std::unique_lock<std::recursive_mutex> guard(lock_);
  // Dropped while connected: reconnect. Failed while connecting: retry again if this was a
  // reconnect, otherwise report the first connect as failed. Idle (after a notify or a stop) is
  // ignored.
  switch (mConnectState_) {
    case kConnected:
      ZVMirrorLog("Reverse mirror socket disconnect, start retry");
      needRetry_ = true;
      guard.unlock();
      retry();
      break;
    case kConnecting:
      ZVMirrorLog("Reverse mirror connect failed:%s", error.c_str());
      if (needRetry_) {
        guard.unlock();
        retry();
      } else {
        guard.unlock();
        notifyConnectFailed();
      }
      break;
    default:
      break;
  }
}

// ---- back-pressure ----

void ZVReverseMirror::slotReturned() {
  // Called on the decode thread. It posts at most one resume until resumeReading clears the flag,
  // and nothing when reads are not paused.
  if (!readPaused_ || resumePosted_.exchange(true)) return;
  std::weak_ptr<ZVReverseMirror> weak = weak_from_this();
  const unsigned long run = run_;
  auto* self = this;
  platform::RunLoop::main().post([weak, self, run] {
    auto keep = weak.lock();
    if (!keep) return;
    std::lock_guard<std::recursive_mutex> guard(self->lock_);
    if (self->run_ != run) return;
    self->resumeReading();
  });
}

void ZVReverseMirror::resumeReading() {
  // Cleared first, so that if no slot is free yet the next returned slot can post another resume.
  resumePosted_ = false;
  if (!readPaused_ || !bufManager_) return;
  if (!bufManager_->tryGetEmptyBuffer()) return;
  readPaused_ = false;
  bufManager_->putFullBuffer(std::move(pausedChunk_));
  pausedChunk_.clear();
  if (mReverseMirrorSocket_ && mReverseMirrorSocket_->isConnected())
    mReverseMirrorSocket_->readData(0);
}

// ---- run parts ----

void ZVReverseMirror::initBufferManager() {
  bufManager_ = std::make_shared<ZVBuffManager>();
  bufManager_->initiate();
  // Runs on the decode thread, which the stop joins before this object can go.
  bufManager_->setSlotReturnedHandler([this] { slotReturned(); });
  // Points the splitter at this run's queue before the decoder thread starts reading through it.
  splitter_.reset(bufManager_);
}

void ZVReverseMirror::deinitBufferManager() {
  if (!bufManager_) return;
  bufManager_->deInit();
  // The handler is cleared only after deInit, so a decode loop woken by deInit can still report a
  // returned slot.
  bufManager_->setSlotReturnedHandler(nullptr);
  bufManager_.reset();
}

bool ZVReverseMirror::initDecoder() {
  auto decoder = std::make_unique<ZVVideoDecoder>();
  if (!decoder->initDecoderWithDelegate(this)) return false;
  // Pictures are decoded straight into memory the view draws from.
  if (mGLView_) decoder->setPictureMemory(mGLView_->pictureMemory());
  decoder_ = std::move(decoder);
  decoder_->startDecoder();
  return true;
}

void ZVReverseMirror::deinitDecoder() {
  if (decoder_) {
    decoder_->stopDecoder();
    decoder_->destroyDecoder();
    decoder_.reset();
  }
  // Released even when no decoder was made, as on a failed start where only the queue exists.
  splitter_.release();
}

void ZVReverseMirror::initGLView() {
  // The view takes the landscape screen: the portrait bounds turned.
  mGLView_ = ZVGLView::initWithFrame(ZVRect{0, 0, screenHeight_, screenWidth_});
  // Textures for the size the decoder expects, made while the stream connects.
  if (mGLView_)
    mGLView_->reserveTextures(ZVVideoDecoder::kInitialWidth, ZVVideoDecoder::kInitialHeight);
}

void ZVReverseMirror::deinitGLView() {
  if (!mGLView_) return;
  // The screen is cleared before the view is dropped, so no stale picture is left behind.
  mGLView_->clearScreen(nullptr);
  mGLView_.reset();
}

void ZVReverseMirror::closeSocket() {
  if (!mReverseMirrorSocket_) return;
  // The delegate is cleared before disconnecting, so closing raises no socketDidDisconnect on this
  // object.
  mReverseMirrorSocket_->setDelegate(nullptr);
  mReverseMirrorSocket_->disconnect();
  mReverseMirrorSocket_.reset();
}

// ---- settings and state ----

void ZVReverseMirror::setTiming(const ZVReverseMirrorTiming& timing) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  timing_ = timing;
}

void ZVReverseMirror::setScreenBounds(float width, float height) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  screenWidth_ = width;
  screenHeight_ = height;
}

void ZVReverseMirror::setFrameObserver(std::function<void(const MirrorVideoFrameYUV&)> observer) {
  std::lock_guard<std::mutex> guard(observerLock_);
  frameObserver_ = std::move(observer);
}

int ZVReverseMirror::retryCount() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return retryCount_;
}

int ZVReverseMirror::retryDelay() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return retryDelay_;
}

int ZVReverseMirror::connectState() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return mConnectState_;
}

bool ZVReverseMirror::succeedBefore() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return succeedBefore_;
}

std::shared_ptr<ZVGLView> ZVReverseMirror::glView() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return mGLView_;
}

unsigned long ZVReverseMirror::droppedUnits() const { return splitter_.droppedUnits(); }
