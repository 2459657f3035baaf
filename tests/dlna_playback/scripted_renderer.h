#pragma once

// A scripted renderer behind the play-control bridge, a pacer that lets the
// polling workers make one pass at a time, and a listener that records what a
// player reports, for the push player's tests on the virtual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/wait.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackPlayControl.h"
#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/PlayManager/Player/BasePlayer/IMediaPlayerProtocol.h"
#include "Castora/DLNA/PlayManager/RemotePlayControl/RemotePlayBridge.h"
#include "Castora/DLNA/PlayManager/RemoteSync/SyncWorker.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/VirtualTime.h"

namespace playtest {

// What the renderer answers; every command and query is logged.
class ScriptedRenderer : public RemotePlayBridge {
 public:
  struct State {
    bool transportOk = true;
    int transportState = 4;  // NO_MEDIA_PRESENT
    bool positionOk = true;
    std::string trackURI;
    std::string relTime = "0:00:00";
    int trackDur = 0;
    int volume = 20;
  };

  void set(const std::function<void(State&)>& change) {
    std::lock_guard<std::mutex> g(m_);
    change(state_);
  }
  // Refuses the command `times` times (for ever with -1).
  void refuse(const std::string& command, int times = -1) {
    std::lock_guard<std::mutex> g(m_);
    refused_[command] = times;
  }
  // The renderer stops answering `verb` (a frozen renderer): such a command
  // waits until release, or fails after 10 s so that a test cannot hang.
  void hold(const std::string& verb) {
    std::lock_guard<std::mutex> g(m_);
    held_ = verb;
  }
  void release() {
    std::lock_guard<std::mutex> g(m_);
    held_.clear();
    cv_.notify_all();
  }
  // A held command is waiting for its answer.
  bool holding() {
    std::lock_guard<std::mutex> g(m_);
    return waiting_ > 0;
  }
  // Commands sent so far (queries left out), then cleared.
  std::vector<std::string> takeCommands() {
    std::lock_guard<std::mutex> g(m_);
    auto out = std::move(commands_);
    commands_.clear();
    return out;
  }
  bool waitForCommand(const std::string& command) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, testsupport::kWaitLimit, [&] {
      for (auto& c : commands_) if (c == command) return true;
      return false;
    });
  }

  bool setPrivateTransportUri(int, const std::optional<std::string>& path) override {
    return command("SetPrivateURI " + path.value_or("(null)"));
  }
  bool setTransportUri(int, const std::optional<std::string>& uri, const std::optional<std::string>& md) override {
    return command("SetURI " + uri.value_or("(null)") + " " + md.value_or("(null)"));
  }
  bool setNextLocalFileTransferUri(int, const std::optional<std::string>& path) override {
    return command("SetNextPrivateURI " + path.value_or("(null)"));
  }
  bool setNextTransportUri(int, const std::optional<std::string>& uri, const std::optional<std::string>&) override {
    return command("SetNextURI " + uri.value_or("(null)"));
  }
  bool sendPlay(int, int speed) override { return command("Play " + std::to_string(speed)); }
  bool sendPause(int) override { return command("Pause"); }
  bool sendStop(int) override { return command("Stop"); }
  bool setVolume(int, int v) override { return command("SetVolume " + std::to_string(v)); }
  bool setMute(int, int m) override { return command("SetMute " + std::to_string(m)); }
  bool sendSeek(int, int mode, int type, int seconds) override {
    return command("Seek " + std::to_string(mode) + " " + std::to_string(type) + " " + std::to_string(seconds));
  }
  std::shared_ptr<DLNATransportInfo> getTransportInfo(int id) override {
    std::lock_guard<std::mutex> g(m_);
    auto r = std::make_shared<DLNATransportInfo>();
    r->setDeviceID(id);
    r->setReturnValue(state_.transportOk);
    if (state_.transportOk) r->setTransportState(state_.transportState);
    return r;
  }
  std::shared_ptr<DLNAPositionInfo> getPositionInfo(int id) override {
    std::lock_guard<std::mutex> g(m_);
    auto r = std::make_shared<DLNAPositionInfo>();
    r->setDeviceID(id);
    r->setReturnValue(state_.positionOk);
    if (state_.positionOk) {
      r->setTrackURI(state_.trackURI);
      r->setRelTime(state_.relTime);
      r->setTrackDur(state_.trackDur);
    }
    return r;
  }
  std::shared_ptr<DLNAVolumeInfo> getVolumeInfo(int id) override {
    std::lock_guard<std::mutex> g(m_);
    auto r = std::make_shared<DLNAVolumeInfo>();
    r->setDeviceID(id);
    r->setReturnValue(true);
    r->setCurrentVolume(state_.volume);
    return r;
  }

 private:
  bool command(const std::string& c) {
    std::unique_lock<std::mutex> g(m_);
    commands_.push_back(c);
    cv_.notify_all();
    std::string verb = c.substr(0, c.find(' '));
    if (!held_.empty() && verb == held_) {
      waiting_++;
      bool answered = cv_.wait_for(g, testsupport::kWaitLimit, [&] { return held_ != verb; });
      waiting_--;
      if (!answered) return false;
    }
    int& left = refused_[verb];
    if (left == 0) return true;
    if (left > 0) left--;
    return false;
  }
  std::mutex m_;
  std::condition_variable cv_;
  State state_;
  std::vector<std::string> commands_;
  std::map<std::string, int> refused_;
  std::string held_;
  int waiting_ = 0;
};

// Holds each polling thread after its reading until the test lets that kind
// of worker make its next one.
class StepPacer {
 public:
  void pace(int type) {
    std::unique_lock<std::mutex> g(m_);
    std::uint64_t my = go_[type];
    parked_[type]++;
    cv_.notify_all();
    cv_.wait(g, [&] { return go_[type] != my || open_; });
  }
  // Lets every parked thread of the kind go on, and waits until each has made
  // its next reading (or left).
  void release(int type) {
    {
      std::lock_guard<std::mutex> g(m_);
      go_[type]++;
      parked_[type] = 0;
      cv_.notify_all();
    }
    settle(type);
  }
  // Waits until every live thread of the kind is parked.
  void settle(int type) {
    auto deadline = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    std::unique_lock<std::mutex> g(m_);
    while (parked_[type] != SyncWorkerBase::livePollingThreads(type)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "worker " << type << " did not settle";
      cv_.wait_for(g, std::chrono::milliseconds(2));
    }
  }
  // A new push's transport and position workers: wait until both have made
  // their first reading, let each make one more, deliver on the main loop.
  void firstReadings(platform::VirtualTime& vt) {
    settle(SyncWorkerTypeTransport);
    settle(SyncWorkerTypePosition);
    release(SyncWorkerTypeTransport);
    release(SyncWorkerTypePosition);
    vt.runUntilIdle();
  }
  // `n` polling periods: the clock moves 0.5 s, the transport worker reads,
  // then the position worker, then the main loop delivers.
  void periods(platform::VirtualTime& vt, int n = 1) {
    for (int i = 0; i < n; i++) {
      vt.advanceSeconds(0.5);
      release(SyncWorkerTypeTransport);
      release(SyncWorkerTypePosition);
      vt.runUntilIdle();
    }
  }
  // No more holding (end of a test): threads run out on their own.
  void open() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::map<int, std::uint64_t> go_;
  std::map<int, int> parked_;
  bool open_ = false;
};

// Records every listener call as one line, from any thread.
class Recorder : public MediaPlayerListenerProtocol,
                 public DMRVolumeUpdateListenerProtocol,
                 public DMRPreemptedListenerProtocol {
 public:
  void onPlayStateChanged(int state, IMediaPlayerProtocol*) override { add("state " + std::to_string(state)); }
  void onPlayError(int code, const MediaPlayError& e, IMediaPlayerProtocol*) override {
    add("error " + std::to_string(code) + (e ? " " + e->description : std::string()));
  }
  void onPlayFinish(int reason, IMediaPlayerProtocol*) override { add("finish " + std::to_string(reason)); }
  void onPlayPositionChanged(int p, int d, IMediaPlayerProtocol*) override {
    add("position " + std::to_string(p) + "/" + std::to_string(d));
  }
  void onSeekComplete(IMediaPlayerProtocol*) override { add("seek-complete"); }
  void onSetVolumeComplete(IMediaPlayerProtocol*) override { add("volume-complete"); }
  void onDMRVolumeUpdate(int v, IMediaPlayerProtocol*) override { add("volume " + std::to_string(v)); }
  void onDMRPreempted(IMediaPlayerProtocol*) override { add("preempted"); }

  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(m_);
    auto out = std::move(lines_);
    lines_.clear();
    return out;
  }
  bool waitFor(const std::string& line) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, testsupport::kWaitLimit, [&] {
      for (auto& l : lines_) if (l == line) return true;
      return false;
    });
  }

 private:
  void add(std::string l) {
    std::lock_guard<std::mutex> g(m_);
    lines_.push_back(std::move(l));
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

using Lines = std::vector<std::string>;

}  // namespace playtest
