#include "platform/runtime/PacedJob.h"

#include <condition_variable>
#include <mutex>

namespace platform {

namespace {
constexpr const char* kPauseEnd = "pacedJobPauseEnd";
}  // namespace

struct PacedJob::Core : std::enable_shared_from_this<Core> {
  Core(std::shared_ptr<DispatchQueue> q, Duration p, std::function<void()> j, RunLoop& l)
      : queue(std::move(q)), pause(p), job(std::move(j)), loop(l.weak_from_this()) {}

  std::shared_ptr<DispatchQueue> queue;
  const Duration pause;
  const std::function<void()> job;
  std::weak_ptr<RunLoop> loop;

  mutable std::mutex m;
  std::condition_variable changed;  // a run ended
  bool requested = false;  // a run is owed
  bool running = false;    // a run is queued or running
  bool armed = false;      // a delayed call waits for the pause's end
  bool closed = false;     // no more pauses: what is owed runs at once
  TimePoint readyAt{};     // the next run starts no earlier

  // m held.
  void scheduleLocked() {
    if (!requested || running || armed) return;
    const TimePoint at = now();
    if (closed || at >= readyAt) {
      requested = false;
      running = true;
      queue->async([self = shared_from_this()] { self->run(); });
      return;
    }
    auto l = loop.lock();
    if (!l) return;  // the loop is gone with its thread; the owner's end runs what is owed
    armed = true;
    l->performAfter(readyAt - at, this, kPauseEnd, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard<std::mutex> g(self->m);
      self->armed = false;
      self->scheduleLocked();
    });
  }

  void run() {
    job();
    std::lock_guard<std::mutex> g(m);
    running = false;
    readyAt = now() + pause;
    scheduleLocked();
    changed.notify_all();
  }

  bool idle() const {
    std::lock_guard<std::mutex> g(m);
    return !requested && !running;
  }
};

PacedJob::PacedJob(std::string queueLabel, Duration pause, std::function<void()> job, RunLoop& loop)
    : queue_(DispatchQueue::createSerial(std::move(queueLabel))),
      core_(std::make_shared<Core>(queue_, pause, std::move(job), loop)) {}

PacedJob::~PacedJob() {
  {
    std::lock_guard<std::mutex> g(core_->m);
    core_->closed = true;
    if (core_->armed) {
      if (auto l = core_->loop.lock()) l->cancelPerforms(core_.get(), kPauseEnd);
      core_->armed = false;
    }
    core_->scheduleLocked();
  }
  // A run that ends now queues what it owes behind this wait; wait again then.
  // Nothing queued: no wait, so an end at exit starts no pool thread.
  while (!core_->idle()) queue_->sync([] {});
}

void PacedJob::request() {
  std::lock_guard<std::mutex> g(core_->m);
  core_->requested = true;
  core_->scheduleLocked();
}

bool PacedJob::busy() const { return !core_->idle(); }

bool PacedJob::waitIdle(std::chrono::milliseconds limit) {
  auto l = core_->loop.lock();
  if (l && l->isCurrent()) return l->runUntil([this] { return core_->idle(); }, limit);
  std::unique_lock<std::mutex> lk(core_->m);
  return core_->changed.wait_for(lk, limit, [this] { return !core_->requested && !core_->running; });
}

}  // namespace platform
