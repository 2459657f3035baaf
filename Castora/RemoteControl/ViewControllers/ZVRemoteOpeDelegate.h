#pragma once

// What the remote pads report to their screen. Directions: 1 up, 2 left,
// 3 down, 4 right, 5 OK. Every call is optional.

class ZVRemoteOpeDelegate {
 public:
  virtual ~ZVRemoteOpeDelegate() = default;
  // One complete key click.
  virtual void onKeyEvent(int direction) { (void)direction; }
  // One half of a held key: action 0 down, 1 up.
  virtual void onKeyAction(int direction, int action) { (void)direction, (void)action; }
  // Relative pointer move in box units.
  virtual void onMouseMoveEvent(int dx, int dy) { (void)dx, (void)dy; }
  virtual void onMouseClickEvent() {}
};

// RemoteOperateMode
enum RemoteOperateMode {
  RemoteOperateModeTouch = 1,
  RemoteOperateModeCursor = 2,
  RemoteOperateModeKeyboard = 3,
  RemoteOperateModeGame = 4,
};

// RemoteConnectState
enum RemoteConnectState { RemoteConnectStateNone = 0, RemoteConnectStateConnecting = 1, RemoteConnectStateConnected = 2 };
