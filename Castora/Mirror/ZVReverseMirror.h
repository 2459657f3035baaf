#pragma once

// The box-screen stream client. A run lasts from a successful start to the
// stop: the box's raw H.264 stream arrives on TCP (port 9020) in chunks on the
// main loop, waits in the run's chunk queue, is cut into NAL units and decoded
// on the decode thread, and every picture is drawn into the run's GL view.
// A dropped stream is reconnected after 1 s, 3 s and 5 s; the listener hears
// about the connection, the first frame and the end of the run.
//
// Threads: start, stop, socket callbacks, reconnects and listener calls run on
// the main thread; readMeiaData() and outPutFrame() run on the decode thread
// and take no stream-client lock. When the queue is full the socket reads
// pause until the decoder returns a slot; the main loop never blocks on it.
//
// Owned by a std::shared_ptr: callbacks that may end in the listener keep the
// object alive while they run.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Castora/Mirror/BufferManager/ZVBuffManager.h"
#include "Castora/Mirror/BufferManager/ZVNalSplitter.h"
#include "Castora/Mirror/Decoder/ZVDecoderProtocol.h"
#include "Castora/Mirror/Decoder/ZVVideoDecoder.h"
#include "Castora/Mirror/OpenGLView/ZVGLView.h"
#include "Castora/Mirror/ZVReverseMirrorProtocol.h"
#include "platform/net/RunLoopTcpSocket.h"

// Times of the reconnect rule, in seconds. Tests may shrink them.
struct ZVReverseMirrorTiming {
  double connectTimeout = 3.0;
  double retryUnit = 1.0;  // the delays are 1, 3 and 5 of these
};

class ZVReverseMirror : public std::enable_shared_from_this<ZVReverseMirror>,
                        public ZVDecoderProtocol,
                        public platform::RunLoopTcpSocketDelegate {
 public:
  static constexpr int kMirrorPort = 9020;
  static constexpr int kMaxRetries = 3;

  enum ConnectState { kIdle = 0, kConnecting = 1, kConnected = 2 };

  ZVReverseMirror();
  ~ZVReverseMirror() override;

  // 0 when a run is going on or the connect has started; 1 when the connect
  // was refused at once or the decoder could not be opened (the listener has
  // heard onConnectFailed then).
  int startReverseMirror(const std::string& host, int port,
                         std::shared_ptr<ZVReverseMirrorProtocol> delegate);
  int stopReverseMirror();
  bool isReverseMirrorStarted() const;

  bool connectScoket(const std::string& host, int port, std::string* error);
  bool retryConnectSocket(std::string* error);
  void retry();
  void notifyConnected();
  void notifyConnectFailed();
  void notifyDisconnect();

  // ZVDecoderProtocol (decode thread).
  int readMeiaData(std::uint8_t* buf, int* size) override;
  int outPutFrame(MirrorVideoFrameYUV& frame) override;
  void readMeiaData() override;

  // Socket callbacks (main thread).
  bool socketWillConnect(platform::RunLoopTcpSocket& socket) override;
  void socketDidConnect(platform::RunLoopTcpSocket& socket, const std::string& host,
                        std::uint16_t port) override;
  void socketDidReadData(platform::RunLoopTcpSocket& socket, std::vector<std::uint8_t> data,
                         long tag) override;
  void socketDidDisconnect(platform::RunLoopTcpSocket& socket, const std::string& error) override;

  void setTiming(const ZVReverseMirrorTiming& timing);
  // The main screen's bounds in points (portrait); the view takes them turned
  // to landscape. 320 x 568 until told otherwise.
  void setScreenBounds(float width, float height);
  // Sees every decoded frame on the decode thread, before it is drawn.
  void setFrameObserver(std::function<void(const MirrorVideoFrameYUV&)> observer);

  int retryCount() const;
  int retryDelay() const;
  int connectState() const;
  bool succeedBefore() const;
  std::shared_ptr<ZVGLView> glView() const;
  unsigned long droppedUnits() const;
  // Socket reads wait for a free slot of the queue.
  bool isReadPaused() const { return readPaused_; }

 private:
  void initBufferManager();
  void deinitBufferManager();
  bool initDecoder();
  void deinitDecoder();
  void initGLView();
  void deinitGLView();
  void closeSocket();
  void slotReturned();
  void resumeReading();
  void callOnMain(std::function<void()> call);

  mutable std::recursive_mutex lock_;
  bool started_ = false;
  int retryCount_ = 0;
  bool needRetry_ = false;
  std::string hostIp_;
  int hostPort_ = 0;
  std::shared_ptr<ZVReverseMirrorProtocol> delegate_;
  std::atomic<bool> firstOutputFrame_{false};
  int mConnectState_ = kIdle;
  std::shared_ptr<ZVBuffManager> bufManager_;
  std::unique_ptr<ZVVideoDecoder> decoder_;
  std::shared_ptr<ZVGLView> mGLView_;
  std::unique_ptr<platform::RunLoopTcpSocket> mReverseMirrorSocket_;
  int retryDelay_ = 0;
  bool succeedBefore_ = false;

  ZVReverseMirrorTiming timing_;
  float screenWidth_ = 320;
  float screenHeight_ = 568;
  std::atomic<unsigned long> run_{0};  // posted work of an ended run is dropped

  // Reading paused on a full queue: the chunk that found no slot.
  std::atomic<bool> readPaused_{false};
  std::atomic<bool> resumePosted_{false};
  ZVChunk pausedChunk_;

  // Decode thread only (reset by start before the thread exists).
  ZVNalSplitter splitter_;
  std::mutex observerLock_;
  std::function<void(const MirrorVideoFrameYUV&)> frameObserver_;
};
