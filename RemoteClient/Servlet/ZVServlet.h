// Handler of requests that the box pushes to the phone.
#pragma once

#include <optional>
#include <string>

class ZVServlet {
 public:
  virtual ~ZVServlet() = default;
  // YES when the handler took the request. The text is none when the chunk was
  // not valid UTF-8. Runs off the main thread.
  virtual bool handleRequest(const std::optional<std::string>& request) = 0;
  virtual std::string getName() const = 0;
};

class ZVInputRequestDelegate {
 public:
  virtual ~ZVInputRequestDelegate() = default;
  virtual void onDeviceNeedInput(const std::optional<std::string>& text) = 0;
};
