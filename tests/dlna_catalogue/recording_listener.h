// A catalogue listener that records every change it is told of, in order.
#pragma once

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "../media_library/library_test_support.h"
#include "Castora/DLNA/MediaManager/MediaListenerManager.h"

namespace cataloguetest {

// Each mediaUpdated call appends the (device, type) pair under the mutex and only then hits the
// counter, so a test that waits on the counter finds the pair already stored; getListenType
// answers the mask given at construction.
struct Listener : MediaUpdateDelegate {
  explicit Listener(int want) : mask(want) {}
  int getListenType() override { return mask; }
  void mediaUpdated(int device, int type) override {
    {
      std::lock_guard<std::mutex> g(m);
      heard.emplace_back(device, type);
    }
    counter.Hit();
  }
  // Returns a copy taken under the lock, so count and heardFrom can scan it while further updates
  // arrive.
  std::vector<std::pair<int, int>> all() {
    std::lock_guard<std::mutex> g(m);
    return heard;
  }
  int count(int device, int type) {
    auto h = all();
    return static_cast<int>(std::count(h.begin(), h.end(), std::pair{device, type}));
  }
  bool heardFrom(int device, int type) { return count(device, type) > 0; }

  int mask;
  std::mutex m;
  std::vector<std::pair<int, int>> heard;
  libtest::Counter counter;
};

}  // namespace cataloguetest
