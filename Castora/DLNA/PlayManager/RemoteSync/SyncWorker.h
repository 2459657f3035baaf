#pragma once

// The workers of one push's state sync. Two poll the renderer every 0.5 s
// (transport state, position), each loop a task of the runtime's default
// queue, which the runtime's end stops and waits for; two follow the
// renderer's volume and mute events. Each hands what it learns to its
// delegate (the SyncManager), held weakly.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackPlayControl.h"
#include "Castora/DLNA/Model/BusinessModel/DLNADeviceInfo.h"
#include "Castora/DLNA/PlayManager/RemotePlayControl/RemotePlayControl.h"

enum SyncWorkerType { SyncWorkerTypeTransport = 0, SyncWorkerTypePosition = 1, SyncWorkerTypeVolume = 2, SyncWorkerTypeMute = 3 };
enum SyncWorkerStatus { SyncWorkerCreated = -1, SyncWorkerRunning = 0, SyncWorkerPaused = 1, SyncWorkerStopped = 2 };

class SyncWorkerDelegate {
 public:
  virtual ~SyncWorkerDelegate() = default;
  virtual void valueChanged(const std::shared_ptr<DLNAStackInfo>& value, int workerType) = 0;
  virtual void getValueFailed(const std::shared_ptr<DLNAStackInfo>& value, int workerType) = 0;
};

// What the workers of one application context (AppContext) share: what a
// polling worker does between two readings. Without a pacer it sleeps 0.5 s on the process clock; a context
// seeded with a pacer (put()) paces the passes itself, and its pacer is also
// called once before a thread's first reading (`entry` true).
struct SyncWorkerShared {
  using Pacer = std::function<void(int workerType, bool entry)>;
  explicit SyncWorkerShared(Pacer p = nullptr) : pacer(std::move(p)) {}
  // The current context's.
  static std::shared_ptr<SyncWorkerShared> current();

  const Pacer pacer;
};

class SyncWorkerBase : public std::enable_shared_from_this<SyncWorkerBase> {
 public:
  SyncWorkerBase(std::shared_ptr<DLNADeviceInfo> device, std::shared_ptr<RemotePlayControl> control);
  virtual ~SyncWorkerBase() = default;

  virtual int getType() const { return -1; }
  virtual int getStatus() const { return -1; }
  virtual void pause() {}
  virtual void start() {}
  virtual void stop() {}
  int status() const { return status_; }
  std::shared_ptr<SyncWorkerDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<SyncWorkerDelegate>& delegate);

  // Polling loops alive in the process (of one SyncWorkerType, or all).
  static int livePollingThreads(int workerType = -1);
  // Waits up to `limit` until no polling loop is alive; answers whether none is.
  static bool waitForPollingToEnd(std::chrono::milliseconds limit);

 protected:
  static void pace(int workerType, bool entry);
  std::shared_ptr<DLNAStackInfo> lastValue() const;
  void setLastValue(std::shared_ptr<DLNAStackInfo> v);

  std::shared_ptr<DLNADeviceInfo> syncDmr_;
  std::shared_ptr<RemotePlayControl> remotePlayControl_;
  std::atomic<int> status_{SyncWorkerCreated};
  // The loop and stop() both write it.
  mutable std::mutex valueMutex_;
  std::shared_ptr<DLNAStackInfo> lastValue_;
  mutable std::mutex delegateMutex_;
  std::weak_ptr<SyncWorkerDelegate> delegate_;
};

// A polling worker: one loop per start while running; pause and stop end the
// loop at its next check without waiting for it.
class SyncPollingWorker : public SyncWorkerBase {
 public:
  using SyncWorkerBase::SyncWorkerBase;
  int getStatus() const override { return status_; }
  void pause() override;
  void start() override;
  void stop() override;

 protected:
  // One reading and what follows from it; the loop sleeps after it.
  virtual void onePass() = 0;
  virtual void loopEntered() {}
  virtual void loopLeft() {}
  void runSyncThread(std::uint64_t generation);
  // Unchanged readings in a row. Each worker counts its own: while a replaced
  // player still follows another renderer, a shared count let that worker's
  // repeats take every announced turn, and this one's state was never
  // announced again after its first reading.
  std::atomic<int> sameCnt_{0};

  std::mutex lifeMutex_;
  // Bumped by each loop start and by stop: a loop whose generation is no
  // longer current leaves at its next check, so a start after a pause within
  // one sleep never leaves two loops polling.
  std::atomic<std::uint64_t> generation_{0};
  bool threadAlive_ = false;  // guarded by lifeMutex_
  std::atomic<bool> isLastFail_{false};
};

class SyncStateWorker : public SyncPollingWorker {
 public:
  using SyncPollingWorker::SyncPollingWorker;
  int getType() const override { return SyncWorkerTypeTransport; }
  // A reading against lastValue (a failed reading goes to checkStateFailed).
  void checkStateChanged(const std::shared_ptr<DLNATransportInfo>& info);
  void checkStateFailed(const std::shared_ptr<DLNAStackInfo>& info);

 protected:
  void onePass() override;
};

class SyncPositionWorker : public SyncPollingWorker {
 public:
  using SyncPollingWorker::SyncPollingWorker;
  int getType() const override { return SyncWorkerTypePosition; }
  void start() override;

 protected:
  void onePass() override;
  void loopEntered() override;
  void loopLeft() override;
  void checkPositionChanged(const std::shared_ptr<DLNAPositionInfo>& info);
  int missCount_ = 0;  // the loop's own
};

class SyncEventWorker : public SyncWorkerBase, public DLNACallBackPlayControlDelegate {
 public:
  using SyncWorkerBase::SyncWorkerBase;
  int getStatus() const override { return status_; }
  void pause() override;
  void start() override;
  void stop() override;

 private:
  std::shared_ptr<DLNACallBackPlayControlDelegate> self();
  bool registered_ = false;
  std::mutex regMutex_;
};

class SyncVolumeWorker : public SyncEventWorker {
 public:
  using SyncEventWorker::SyncEventWorker;
  int getType() const override { return SyncWorkerTypeVolume; }
  void dlnaDmrVolumeChanged(const std::shared_ptr<DLNAVolumeInfo>& info) override;
};

class SyncMuteWorker : public SyncEventWorker {
 public:
  using SyncEventWorker::SyncEventWorker;
  int getType() const override { return SyncWorkerTypeMute; }
  void dlnaDmrMuteChanged(const std::shared_ptr<DLNAMuteInfo>& info) override;
};
