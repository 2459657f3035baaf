#pragma once

// The request records of a play-list player: one per play, pause, resume,
// seek, stop or volume request, with its time-out timer. The record's own
// lock guards reporting, so a completion and a time-out exclude each other
// and requestHandled makes the report unique.

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/runtime/Timer.h"

// Commands of a play-list player's message loop.
enum PlayerCommand {
  PlayerCommandPlay = 1,
  PlayerCommandPause = 2,
  PlayerCommandResume = 3,
  PlayerCommandSeek = 4,
  PlayerCommandStop = 5,
  PlayerCommandSetVolume = 6,
  PlayerCommandDMSDown = 7,
  PlayerCommandWifiDown = 8,
};

class BaseRequest {
 public:
  explicit BaseRequest(int type) : requestType(type) {}
  virtual ~BaseRequest() = default;
  std::atomic<int> requestType;
  std::atomic<int> playingIndex{0};
  std::atomic<bool> requestHandled{false};
  std::mutex lock;
  std::shared_ptr<platform::Timer> timer;  // under `lock`
};

class PlayRequest : public BaseRequest {
 public:
  PlayRequest() : BaseRequest(PlayerCommandPlay) {}
  std::atomic<int> playIndex{0};
  std::atomic<int> startPlayTime{0};
};

class SeekRequest : public BaseRequest {
 public:
  SeekRequest() : BaseRequest(PlayerCommandSeek) {}
  std::atomic<int> playTime{0};
};

class SetVolumeRequest : public BaseRequest {
 public:
  SetVolumeRequest() : BaseRequest(PlayerCommandSetVolume) {}
  std::atomic<int> volume{0};
};

class StopRequest : public BaseRequest {
 public:
  StopRequest() : BaseRequest(PlayerCommandStop) {}
  std::atomic<bool> stopSyncOnly{false};
};
