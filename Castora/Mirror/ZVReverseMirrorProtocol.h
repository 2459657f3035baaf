#pragma once

// The stream client's listener. Every call arrives on the main thread; the
// int results are not used.

#include <memory>

class ZVReverseMirror;
class ZVGLView;

class ZVReverseMirrorProtocol {
 public:
  virtual ~ZVReverseMirrorProtocol() = default;
  // The first connect of a run failed, or was refused at once.
  virtual int onConnectFailed(ZVReverseMirror* client) = 0;
  // The TCP connection is up (first connect and every reconnect); the
  // listener shows the view (null when GL could not be set up).
  virtual int onConnected(ZVReverseMirror* client, std::shared_ptr<ZVGLView> glView) = 0;
  // The run's first decoded frame is about to be drawn.
  virtual int onFrameStartOutput(ZVReverseMirror* client, std::shared_ptr<ZVGLView> glView) = 0;
  // A connected stream was lost and three reconnects failed.
  virtual int onDisConnected(ZVReverseMirror* client) = 0;
};
