// A named set of request handlers; a request goes to each until one takes it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Servlet/ZVServlet.h"

class ZVRequestHandleCenter {
 public:
  ZVRequestHandleCenter() = default;
  ~ZVRequestHandleCenter();

  // The first handler of a name stays; a handler without a name is ignored.
  void addServlet(const std::shared_ptr<ZVServlet>& servlet);
  void removeServletByName(const std::string& name);
  void removeAllServlet();
  std::vector<std::string> getAllServletNames() const;
  // Handlers run outside the lock, so one may add or remove handlers.
  bool handleRequest(const std::optional<std::string>& request);

 private:
  mutable std::mutex mMutex;
  std::map<std::string, std::shared_ptr<ZVServlet>> mServletsMap;
};
