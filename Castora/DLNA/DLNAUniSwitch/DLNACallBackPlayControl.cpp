#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackPlayControl.h"

#include <algorithm>
#include <optional>

#include "Castora/DLNA/DLNAUniSwitch/ApplicationQueue.h"

namespace {
std::mutex gMutex;
std::optional<std::vector<std::shared_ptr<DLNACallBackPlayControlDelegate>>> gListeners;

std::vector<std::shared_ptr<DLNACallBackPlayControlDelegate>> listeners() {
  std::lock_guard<std::mutex> g(gMutex);
  return gListeners ? *gListeners : std::vector<std::shared_ptr<DLNACallBackPlayControlDelegate>>{};
}
}  // namespace

void DLNACallBackPlayControl::addDLNACallBackPlayControlDelegate(
    const std::shared_ptr<DLNACallBackPlayControlDelegate>& listener) {
  std::lock_guard<std::mutex> g(gMutex);
  if (!gListeners) {
    gListeners.emplace();
    gListeners->reserve(2);
  }
  gListeners->push_back(listener);
}

void DLNACallBackPlayControl::removeDLNACallBackPlayControlDelegate(
    const DLNACallBackPlayControlDelegate* listener) {
  if (listener == nullptr) return;
  std::lock_guard<std::mutex> g(gMutex);
  if (!gListeners) return;
  gListeners->erase(std::remove_if(gListeners->begin(), gListeners->end(),
                                   [listener](const auto& l) { return l.get() == listener; }),
                    gListeners->end());
}

int DLNACallBackPlayControl::dlnaDmcSyncMute(const std::shared_ptr<DLNAMuteInfo>& info) {
  if (!info) return 0;
  ApplicationQueue::run([info] {
    for (const auto& l : listeners()) {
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

std::size_t DLNACallBackPlayControl::listenerCountForTesting() { return listeners().size(); }

void DLNACallBackPlayControl::resetForTesting() {
  std::lock_guard<std::mutex> g(gMutex);
  gListeners.reset();
}
