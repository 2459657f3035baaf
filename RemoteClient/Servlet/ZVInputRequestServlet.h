// "InputServlet": a request holding "start_edittext" after some prefix opens
// text input with an empty text.
#pragma once

#include <memory>

#include "Servlet/ZVServlet.h"

class ZVInputRequestServlet : public ZVServlet {
 public:
  explicit ZVInputRequestServlet(std::weak_ptr<ZVInputRequestDelegate> delegate = {}) : mDelegate(std::move(delegate)) {}
  bool handleRequest(const std::optional<std::string>& request) override;
  std::string getName() const override;
  std::shared_ptr<ZVInputRequestDelegate> delegate() const { return mDelegate.lock(); }
  void setDelegate(std::weak_ptr<ZVInputRequestDelegate> delegate) { mDelegate = std::move(delegate); }

 private:
  std::weak_ptr<ZVInputRequestDelegate> mDelegate;
};
