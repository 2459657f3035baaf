#include "Castora/DLNA/UI/MediaView/SyncDataLock.h"

std::recursive_mutex& syncDataLock() {
  static std::recursive_mutex m;
  return m;
}

std::atomic<int>& mediaReadsInFlight() {
  static std::atomic<int> n{0};
  return n;
}
