/*
 * Keeps one push session's view of a renderer current, through two polling workers (transport
 * state, position) and two event workers (volume, mute). Each polling loop is a task on the global
 * dispatch queue, counted per kind in a lasting Loops record. That record lets the runtime's end
 * set `ending` and wait for the count to reach zero. Every worker compares a new reading with its
 * stored last value and tells its weakly held delegate of changes or failures. A generation number
 * ties each loop to the start() that launched it, so stop() or a later start() retires older
 * loops.
 */
#include "Castora/DLNA/PlayManager/RemoteSync/SyncWorker.h"

#include <condition_variable>
#include <cstdio>

#include "Castora/Log/ZVLog.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/ThreadsEnd.h"
#include "platform/runtime/WorkerPool.h"

namespace {
// Used only when the context has no pacer: the sleep after each pass.
constexpr double kPollSeconds = 0.5;

// The polling loops alive, per kind (transport, position); the runtime's end
// makes them leave at their next check and waits for them. Lasting: loops
// run on pool threads up to the runtime's end.
struct Loops {
  std::mutex m;
  std::condition_variable ended;
  // Indexed by SyncWorkerType, so only the transport (0) and position (1) kinds may pass through
  // LoopBegins and LoopEnds.
  int live[2] = {0, 0};
  // Set only while the thread end waits; runSyncThread checks it on every pass, so each loop
  // leaves after at most one pace.
  std::atomic<bool> ending{false};
  int total() const { return live[0] + live[1]; }
};
Loops& loops() {
  // The first call builds the record and registers the thread end that drains the loops; later
  // calls return the same record.
  return platform::AppContext::lasting<Loops>([] {
    auto* made = new Loops;
    // Made first, so that this end, newer, runs before the pool's, which
    // waits for the loops' tasks.
    platform::WorkerPool::shared(1);
    platform::addThreadEnd([made](platform::EndDeadline deadline) {
      made->ending = true;
      std::unique_lock<std::mutex> g(made->m);
      // Answers true if every loop left before the deadline, false if some were still counted when
      // it passed.
      bool ended = made->ended.wait_until(g, deadline, [made] { return made->total() == 0; });
      // Cleared again so that loops started later do not leave at their first check.
      made->ending = false;
      return ended;
    }, true);
    return made;
  });
}

void LoopBegins(int type) {
  auto& l = loops();
  std::lock_guard<std::mutex> g(l.m);
  l.live[type]++;
}

void LoopEnds(int type) {
  auto& l = loops();
  std::lock_guard<std::mutex> g(l.m);
  l.live[type]--;
  // Wakes both waitForPollingToEnd and the thread end, which wait on this same variable and
  // recheck the total under the mutex.
  l.ended.notify_all();
}

// snprintf cuts anything past 127 characters, so the line is always terminated.
std::string Fmt(const char* format, int value) {
  char line[128];
  std::snprintf(line, sizeof line, format, value);
  return line;
}
}  // namespace

SyncWorkerBase::SyncWorkerBase(std::shared_ptr<DLNADeviceInfo> device, std::shared_ptr<RemotePlayControl> control)
    : syncDmr_(std::move(device)), remotePlayControl_(std::move(control)) {}

std::shared_ptr<SyncWorkerDelegate> SyncWorkerBase::delegate() const {
  std::lock_guard<std::mutex> g(delegateMutex_);
  // Empty once the delegate is gone, which is why every caller tests the result before calling.
  return delegate_.lock();
}

void SyncWorkerBase::setDelegate(const std::shared_ptr<SyncWorkerDelegate>& delegate) {
  std::lock_guard<std::mutex> g(delegateMutex_);
  delegate_ = delegate;
}

std::shared_ptr<DLNAStackInfo> SyncWorkerBase::lastValue() const {
  std::lock_guard<std::mutex> g(valueMutex_);
  return lastValue_;
}

void SyncWorkerBase::setLastValue(std::shared_ptr<DLNAStackInfo> v) {
  std::lock_guard<std::mutex> g(valueMutex_);
  lastValue_ = std::move(v);
}

std::shared_ptr<SyncWorkerShared> SyncWorkerShared::current() {
  // One instance per context, made without a pacer on first request unless the context was seeded
  // with one.
  return platform::AppContext::current()->service<SyncWorkerShared>(
      [] { return std::make_shared<SyncWorkerShared>(); });
}

int SyncWorkerBase::livePollingThreads(int workerType) {
  auto& l = loops();
  std::lock_guard<std::mutex> g(l.m);
  // Any other value, -1 or Volume (2) for instance, gives the total of both kinds.
  if (workerType == SyncWorkerTypeTransport || workerType == SyncWorkerTypePosition) return l.live[workerType];
  return l.total();
}

bool SyncWorkerBase::waitForPollingToEnd(std::chrono::milliseconds limit) {
  auto& l = loops();
  std::unique_lock<std::mutex> g(l.m);
  // True at once if no loop is counted; false once `limit` passes with some still alive.
  return l.ended.wait_for(g, limit, [&l] { return l.total() == 0; });
}

void SyncWorkerBase::pace(int workerType, bool entry) {
  // The shared state is held through the call: the context may end meanwhile.
  auto shared = SyncWorkerShared::current();
  // With a pacer, both the entry call and the between-pass calls go to it; without one, entry
  // returns at once and every later call sleeps.
  if (shared->pacer) {
    shared->pacer(workerType, entry);
  } else if (!entry) {
    platform::sleepFor(platform::seconds(kPollSeconds));
  }
}

// Polling workers.

void SyncPollingWorker::start() {
  std::lock_guard<std::mutex> g(lifeMutex_);
  // A second start while running launches nothing; from paused or stopped a new loop starts, and
  // the bumped generation retires any older one still sleeping.
  if (status_ == SyncWorkerRunning) return;
  std::uint64_t gen = ++generation_;
  status_ = SyncWorkerRunning;
  threadAlive_ = true;
  // The task holds the worker, so it outlives its owner until the loop ends.
  auto self = std::static_pointer_cast<SyncPollingWorker>(shared_from_this());
  int type = getType();
  // Counted before dispatch, so a wait cannot see zero between start() and the task actually
  // running.
  LoopBegins(type);
  platform::DispatchQueue::global().async([self, gen, type]() mutable {
    self->runSyncThread(gen);
    // The worker (and maybe the command object) goes here; only then does
    // the loop count as ended.
    self.reset();
    LoopEnds(type);
  });
}

// Only the status changes: no generation bump and no lock, so a paused loop that has not yet
// checked can be resumed by SyncPositionWorker::start.
void SyncPollingWorker::pause() { status_ = SyncWorkerPaused; }

void SyncPollingWorker::stop() {
  std::lock_guard<std::mutex> g(lifeMutex_);
  ++generation_;
  threadAlive_ = false;
  // With no stored value, the first reading after a restart always counts as a change.
  setLastValue(nullptr);
  status_ = SyncWorkerStopped;
}

void SyncPollingWorker::runSyncThread(std::uint64_t generation) {
  loopEntered();
  pace(getType(), true);
  // Checked only after a pace, so a loop leaves up to one sleep after pause, stop, a newer start
  // or the runtime's end.
  while (status_ == SyncWorkerRunning && generation_ == generation && !loops().ending) {
    onePass();
    pace(getType(), false);
  }
  loopLeft();
  {
    std::lock_guard<std::mutex> g(lifeMutex_);
    // An old loop leaving late must not mark a newer loop's thread as dead.
    if (generation_ == generation) threadAlive_ = false;
  }
}

// Transport state.

void SyncStateWorker::onePass() {
  auto info = remotePlayControl_->getTransportInfo();
  if (!info) {
    checkStateFailed(nullptr);
  } else {
    checkStateChanged(info);
  }
}

void SyncStateWorker::checkStateChanged(const std::shared_ptr<DLNATransportInfo>& info) {
  // A reply whose returnValue fails is reported as a failure and carries the reply along.
  if (!info->returnValue()) {
    checkStateFailed(info);
    return;
  }
  auto last = std::dynamic_pointer_cast<DLNATransportInfo>(lastValue());
  // With three identical readings in a row, sameCnt_ goes 1 (dropped), 2 (announced, reset to 0),
  // 1 (dropped).
  if (last && last->transportStatus() == info->transportStatus() &&
      last->transportState() == info->transportState()) {
    // An unchanged reading goes on every second pass.
    if (++sameCnt_ % 2 == 1) return;
  }
  sameCnt_ = 0;
  // A good reading re-arms failure reporting.
  isLastFail_ = false;
  setLastValue(info);
  if (auto d = delegate()) d->valueChanged(info, SyncWorkerTypeTransport);
}

void SyncStateWorker::checkStateFailed(const std::shared_ptr<DLNAStackInfo>& info) {
  // Only the first failure of a run reaches the delegate; later ones stay silent until a good
  // reading.
  if (isLastFail_) return;
  isLastFail_ = true;
  setLastValue(info);
  if (auto d = delegate()) d->getValueFailed(info, SyncWorkerTypeTransport);
}

// Position.

void SyncPositionWorker::start() {
  std::unique_lock<std::mutex> g(lifeMutex_);
  char line[128];
  std::snprintf(line, sizeof line, "Begin play postion syn.syncmgr:SyncPositionWorker(%p) status:%d",
                static_cast<void*>(this), status_.load());
  ZVLog::systemLog(line);
  if (status_ == SyncWorkerRunning) {
    ZVLog::systemLog("Syn thread already start");
    return;
  }
  // Resumes the loop that is still alive instead of starting a second one; stopped, new or
  // already-ended workers fall through to a fresh loop.
  if (status_ == SyncWorkerPaused && threadAlive_) {
    status_ = SyncWorkerRunning;
    return;
  }
  // Released first because the base start() takes lifeMutex_ again, and std::mutex is not
  // recursive.
  g.unlock();
  SyncPollingWorker::start();
}

void SyncPositionWorker::loopEntered() {
  missCount_ = 0;
  // -1 stands in the log when there is no device.
  ZVLog::systemLog(Fmt("Sync thread start,device:%d", syncDmr_ ? static_cast<int>(syncDmr_->dlnaDeviceID()) : -1));
}

void SyncPositionWorker::loopLeft() {
  ZVLog::systemLog(Fmt("RunSyncThread exit,device:%d", syncDmr_ ? static_cast<int>(syncDmr_->dlnaDeviceID()) : -1));
}

void SyncPositionWorker::onePass() {
  auto info = remotePlayControl_->getPositionInfo();
  if (info && info->returnValue()) {
    checkPositionChanged(info);
    missCount_ = 0;
    return;
  }
  // The first two misses in a row stay silent.
  if (missCount_ >= 2) {
    if (auto d = delegate()) d->getValueFailed(info, SyncWorkerTypePosition);
  }
  missCount_++;
}

void SyncPositionWorker::checkPositionChanged(const std::shared_ptr<DLNAPositionInfo>& info) {
  auto last = std::dynamic_pointer_cast<DLNAPositionInfo>(lastValue());
  // A position counts as unchanged only when both the track URI and the relative time match the
  // stored reading.
  if (last && last->trackURI() == info->trackURI() && last->relTime() == info->relTime()) {
    if (++sameCnt_ % 2 == 1) return;
  }
  sameCnt_ = 0;
  isLastFail_ = false;
  setLastValue(info);
  if (auto d = delegate()) d->valueChanged(info, SyncWorkerTypePosition);
}

// Event workers.

std::shared_ptr<DLNACallBackPlayControlDelegate> SyncEventWorker::self() {
  // Requires the worker to be owned by a shared_ptr; the cast goes through SyncEventWorker to
  // reach the callback delegate base.
  return std::static_pointer_cast<SyncEventWorker>(shared_from_this());
}

void SyncEventWorker::start() {
  status_ = SyncWorkerRunning;
  std::lock_guard<std::mutex> g(regMutex_);
  // registered_ stops a repeated start from adding the same delegate twice.
  if (!registered_) {
    DLNACallBackPlayControl::addDLNACallBackPlayControlDelegate(self());
    registered_ = true;
  }
}

void SyncEventWorker::pause() { status_ = SyncWorkerPaused; }

void SyncEventWorker::stop() {
  status_ = SyncWorkerStopped;
  std::lock_guard<std::mutex> g(regMutex_);
  // Removal happens whether or not start() ever registered the worker.
  DLNACallBackPlayControl::removeDLNACallBackPlayControlDelegate(this);
  registered_ = false;
}

void SyncVolumeWorker::dlnaDmrVolumeChanged(const std::shared_ptr<DLNAVolumeInfo>& info) {
  // Events that arrive while paused or stopped are dropped without touching the stored value.
  if (status_ != SyncWorkerRunning) return;
  if (!info) {
    if (auto d = delegate()) d->getValueFailed(nullptr, SyncWorkerTypeVolume);
    return;
  }
  auto last = std::dynamic_pointer_cast<DLNAVolumeInfo>(lastValue());
  // With nothing stored, a volume of 0 counts as unchanged: a first event at 0 is silent, while
  // one at 30 is stored and announced.
  if (info->currentVolume() == (last ? last->currentVolume() : 0)) return;
  setLastValue(info);
  if (auto d = delegate()) d->valueChanged(info, SyncWorkerTypeVolume);
}

void SyncMuteWorker::dlnaDmrMuteChanged(const std::shared_ptr<DLNAMuteInfo>& info) {
  if (status_ != SyncWorkerRunning) return;
  if (!info) {
    if (auto d = delegate()) d->getValueFailed(nullptr, SyncWorkerTypeMute);
    return;
  }
  auto last = std::dynamic_pointer_cast<DLNAMuteInfo>(lastValue());
  // As with volume, a first event reporting unmuted (false) is silent when nothing is stored.
  if (info->currentMute() == (last ? last->currentMute() : false)) return;
  setLastValue(info);
  if (auto d = delegate()) d->valueChanged(info, SyncWorkerTypeMute);
}
