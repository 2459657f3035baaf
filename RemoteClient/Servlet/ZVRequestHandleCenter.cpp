/*
 * Keeps handlers keyed by name in a map under one mutex. Each request is offered to them in name
 * order, since the map is ordered by key, and stops at the first one that returns true.
 */
#include "Servlet/ZVRequestHandleCenter.h"

#include "Common/Util/ZVLogUtil.h"

namespace {
const char* kTag = "RequestHandleCenter";
}

ZVRequestHandleCenter::~ZVRequestHandleCenter() {
  removeAllServlet();
  ZVLogUtil::printInfoLog(true, kTag, "Dealloc");
}

void ZVRequestHandleCenter::addServlet(const std::shared_ptr<ZVServlet>& servlet) {
  if (!servlet) return;
  std::string name = servlet->getName();
  if (name.empty()) return;
  std::lock_guard lock(mMutex);
  mServletsMap.try_emplace(name, servlet);
}

void ZVRequestHandleCenter::removeServletByName(const std::string& name) {
  std::lock_guard lock(mMutex);
  mServletsMap.erase(name);
}

void ZVRequestHandleCenter::removeAllServlet() {
  // The map is swapped out under the lock, and the handlers are released when dropped leaves
  // scope, so their destructors run outside the lock.
  std::map<std::string, std::shared_ptr<ZVServlet>> dropped;
  {
    std::lock_guard lock(mMutex);
    dropped.swap(mServletsMap);
  }
}

std::vector<std::string> ZVRequestHandleCenter::getAllServletNames() const {
  std::lock_guard lock(mMutex);
  std::vector<std::string> names;
  for (const auto& [name, servlet] : mServletsMap) names.push_back(name);
  return names;
}

bool ZVRequestHandleCenter::handleRequest(const std::optional<std::string>& request) {
  // What the user typed may be in the request: log its size only.
  ZVLogUtil::printInfoLog(true, kTag, "handleRequest",
                          request ? zvFormat("request of %zu bytes", request->size()) : std::string("no text"));
  // Copying the shared pointers keeps each handler alive for this call even if it is removed from
  // the map meanwhile.
  std::vector<std::shared_ptr<ZVServlet>> snapshot;
  {
    std::lock_guard lock(mMutex);
    for (const auto& [name, servlet] : mServletsMap) snapshot.push_back(servlet);
  }
  for (const auto& servlet : snapshot)
    if (servlet->handleRequest(request)) return true;
  return false;
}
