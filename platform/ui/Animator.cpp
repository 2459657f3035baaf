/*
 * Tracks which animation owns each (view, property) pair and when each animation completes. begin
 * and end bracket a block on a stack of open records. willChange, called during a block, hands the
 * pair to the innermost open record through claim, which takes it away from any earlier owner. end
 * then schedules the record on the main run loop, and finish removes the record's remaining pairs
 * and calls its completion once, guarded by the done flag. presentation reads a pair's start value
 * and eased progress for drawing.
 */
#include "platform/ui/Animator.h"

#include "platform/runtime/RunLoop.h"
#include "platform/runtime/AppContext.h"
#include "platform/ui/View.h"

namespace ui {

Animator& Animator::shared() {
  return platform::AppContext::lasting<Animator>([] { return new Animator; });
}

void Animator::begin(double duration, double delay, std::function<void(bool)> completion) {
  auto r = std::make_shared<Record>();
  r->duration = duration;
  r->delay = delay;
  // start includes the delay, so during the delay t is negative and presentation clamps progress
  // to 0.
  r->start = platform::now() + platform::seconds(delay);
  r->completion = std::move(completion);
  open_.push_back(r);
}

void Animator::end() {
  // end() must follow a matching begin(), because open_ may not be empty here; nested blocks close
  // innermost first.
  auto r = open_.back();
  open_.pop_back();
  // A block that animated nothing (or ran with animations off) completes on the next turn.
  if (r->pairs == 0 || !enabled_) {
    r->done = true;
    if (r->completion) {
      auto c = std::move(r->completion);
      // The completion is posted rather than called, so it never runs inside the caller's end(),
      // and it reports true because nothing was interrupted.
      platform::RunLoop::main().post([c] { c(true); });
    }
    return;
  }
  schedule(r);
}

void Animator::schedule(const std::shared_ptr<Record>& r) {
  auto& loop = platform::RunLoop::main();
  // The record is captured by shared pointer so it outlives the block; this is touched only after
  // alive.lock() succeeds.
  auto fire = [this, alive = std::weak_ptr<bool>(alive_), r] {
    if (alive.lock()) finish(r);
  };
  double total = r->duration + r->delay;
  if (total <= 0) {
    loop.post(fire);
  } else {
    // The record's address is the token that finish and claim later pass to cancelPerforms.
    // Example: duration 0.3 and delay 0.2 fire after 0.5 s.
    loop.performAfter(platform::seconds(total), r.get(), "animationDidStop", fire);
  }
}

void Animator::finish(const std::shared_ptr<Record>& r) {
  // done makes finish run once: a record already ended by claim, willChange or an earlier finish
  // returns here.
  if (r->done) return;
  r->done = true;
  // Drops any still-pending timed fire for this record, such as when removeKeyed ends it early.
  platform::RunLoop::main().cancelPerforms(r.get());
  for (auto it = active_.begin(); it != active_.end();) {
    if (it->second.record == r) {
      it = active_.erase(it);
    } else {
      ++it;
    }
  }
  markDisplayDirty();
  if (r->completion) {
    auto c = std::move(r->completion);
    // The completion is called synchronously here, unlike the posted ones elsewhere. finished is
    // false if a pair was taken over or removeKeyed ended the record.
    c(r->finished);
  }
}

void Animator::claim(View* v, const std::string& key, const std::shared_ptr<Record>& r, const AnimatedValue& from) {
  auto k = std::make_pair(static_cast<const View*>(v), key);
  auto it = active_.find(k);
  AnimatedValue start = from;
  if (it != active_.end()) {
    auto old = it->second.record;
    // Re-claiming a pair the record already owns keeps its original from-value and count.
    if (old == r) return;
    old->finished = false;
    active_.erase(it);
    // Example: old animates alpha and center (pairs 2). A new block taking alpha drops old to 1
    // and it keeps running; taking center too drops it to 0, and old ends here.
    if (--old->pairs == 0 && !old->done) {
      // Everything it animated was taken over: it ends now, unfinished.
      old->done = true;
      platform::RunLoop::main().cancelPerforms(old.get());
      if (old->completion) {
        auto c = std::move(old->completion);
        platform::RunLoop::main().post([c] { c(false); });
      }
    }
  }
  r->pairs++;
  active_[k] = Pair{r, start};
}

void Animator::willChange(View* v, const std::string& key, const AnimatedValue& from) {
  // inBlock is false when animations are disabled too, so the change is immediate and only
  // displaces an existing animation.
  if (!inBlock()) {
    // A plain change ends an animation of the same property, unfinished.
    auto it = active_.find(std::make_pair(static_cast<const View*>(v), key));
    if (it != active_.end()) {
      auto old = it->second.record;
      old->finished = false;
      active_.erase(it);
      if (--old->pairs == 0 && !old->done) {
        old->done = true;
        platform::RunLoop::main().cancelPerforms(old.get());
        if (old->completion) {
          auto c = std::move(old->completion);
          platform::RunLoop::main().post([c] { c(false); });
        }
      }
    }
    return;
  }
  AnimatedValue f = from;
  double progress = 0;
  AnimatedValue now;
  // presentation returns the pair's stored from-value, so a taken-over pair keeps the start value
  // of the animation it replaces.
  if (presentation(v, key, now, progress)) f = now;
  claim(v, key, open_.back(), f);
}

void Animator::addKeyed(View* v, const std::string& key, double duration, std::function<void(bool)> completion) {
  auto r = std::make_shared<Record>();
  r->duration = duration;
  r->start = platform::now();
  r->completion = std::move(completion);
  // Keyed layer animations live in the same map under a "layer:" prefix, so they never collide
  // with block properties of the same name; they carry an empty from-value.
  claim(v, "layer:" + key, r, {});
  schedule(r);
}

void Animator::removeKeyed(View* v, const std::string& key) {
  auto it = active_.find(std::make_pair(static_cast<const View*>(v), "layer:" + key));
  if (it == active_.end()) return;
  auto r = it->second.record;
  r->finished = false;
  // Ends the whole record, unfinished, with a synchronous completion call.
  finish(r);
}

bool Animator::hasKeyed(const View* v, const std::string& key) const {
  return active_.count(std::make_pair(v, "layer:" + key)) > 0;
}

void Animator::forget(View* v) {
  for (auto it = active_.begin(); it != active_.end();) {
    if (it->first.first == v) {
      // Only the count is lowered; the record's own scheduled fire still completes it later.
      it->second.record->pairs--;
      it = active_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Animator::presentation(const View* v, const std::string& key, AnimatedValue& out, double& progress) const {
  auto it = active_.find(std::make_pair(v, key));
  if (it == active_.end()) return false;
  const auto& r = *it->second.record;
  double t = std::chrono::duration<double>(platform::now() - r.start).count();
  // A zero duration counts as already complete.
  progress = r.duration > 0 ? std::clamp(t / r.duration, 0.0, 1.0) : 1.0;
  // Ease in and out.
  progress = progress * progress * (3 - 2 * progress);
  out = it->second.from;
  return true;
}

}  // namespace ui
