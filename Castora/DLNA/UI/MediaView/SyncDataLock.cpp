#include "Castora/DLNA/UI/MediaView/SyncDataLock.h"

#include "platform/runtime/AppContext.h"

namespace {
// Lasting: list queries run on worker threads that may outlive a screen.
struct CatalogueReads {
  std::recursive_mutex lock;
  std::atomic<int> inFlight{0};
};
CatalogueReads& reads() {
  return platform::AppContext::lasting<CatalogueReads>([] { return new CatalogueReads; });
}
}  // namespace

std::recursive_mutex& syncDataLock() { return reads().lock; }

std::atomic<int>& mediaReadsInFlight() { return reads().inFlight; }
