/*
 * Keeps a per-context list of play-control listeners and sends renderer mute and volume events out
 * to them on the application queue. The list is created on the first add. Each event task copies
 * the list under the mutex and calls the listeners from that copy. The renderer indications do
 * nothing and return 0.
 */
#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackPlayControl.h"

#include <algorithm>
#include <optional>

#include "Castora/DLNA/DLNAUniSwitch/ApplicationQueue.h"
#include "platform/runtime/AppContext.h"

namespace {
using Listeners = std::vector<std::shared_ptr<DLNACallBackPlayControlDelegate>>;

// The listeners of one application context.
struct PlayControlListeners {
  std::mutex mutex;
  // Empty until the first add; readers treat a missing list as no listeners.
  std::optional<Listeners> list;

  static std::shared_ptr<PlayControlListeners> current() {
    return platform::AppContext::current()->service<PlayControlListeners>(
        [] { return std::make_shared<PlayControlListeners>(); });
  }
};

Listeners listeners() {
  auto l = PlayControlListeners::current();
  std::lock_guard<std::mutex> g(l->mutex);
  return l->list ? *l->list : Listeners{};
}
}  // namespace

void DLNACallBackPlayControl::addDLNACallBackPlayControlDelegate(
    const std::shared_ptr<DLNACallBackPlayControlDelegate>& listener) {
  auto l = PlayControlListeners::current();
  std::lock_guard<std::mutex> g(l->mutex);
  if (!l->list) {
    l->list.emplace();
    l->list->reserve(2);
  }
  l->list->push_back(listener);
}

void DLNACallBackPlayControl::removeDLNACallBackPlayControlDelegate(
    const DLNACallBackPlayControlDelegate* listener) {
  if (listener == nullptr) return;
  auto l = PlayControlListeners::current();
  Listeners gone;  // released after the lock: a listener's end may ask for the list again
  std::lock_guard<std::mutex> g(l->mutex);
  if (!l->list) return;
  for (auto it = l->list->begin(); it != l->list->end();) {
    // Compared by raw address, so every shared pointer to the same object is removed; erase
    // returns the next position, so the element after a removed one is not skipped.
    if (it->get() == listener) {
      gone.push_back(std::move(*it));
      it = l->list->erase(it);
    } else {
      ++it;
    }
  }
}

int DLNACallBackPlayControl::dlnaDmcSyncMute(const std::shared_ptr<DLNAMuteInfo>& info) {
  // A null event is dropped without queuing and still reports 0 to the stack.
  if (!info) return 0;
  ApplicationQueue::run([info] {
    for (const auto& l : listeners()) {
      // Null entries, which add accepts, are skipped.
      if (l) l->dlnaDmrMuteChanged(info);
    }
  });
  return 0;
}

int DLNACallBackPlayControl::dlnaDmcSyncVolume(const std::shared_ptr<DLNAVolumeInfo>& info) {
  if (!info) return 0;
  ApplicationQueue::run([info] {
    for (const auto& l : listeners()) {
      if (l) l->dlnaDmrVolumeChanged(info);
    }
  });
  return 0;
}

int DLNACallBackPlayControl::dlnaDmrSetMediaUri(const std::string&, const std::string&) { return 0; }
int DLNACallBackPlayControl::dlnaDmrPlayInd(const std::string&) { return 0; }
int DLNACallBackPlayControl::dlnaDmrPauseInd() { return 0; }
int DLNACallBackPlayControl::dlnaDmrStopInd() { return 0; }
int DLNACallBackPlayControl::dlnaDmrSeekInd(int, int, const std::string&) { return 0; }
