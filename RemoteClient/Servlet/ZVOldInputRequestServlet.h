// "OldInputServlet": a request holding "show_soft_keyboard" after some prefix opens
// text input with no text.
#pragma once

#include <memory>

#include "Servlet/ZVServlet.h"

class ZVOldInputRequestServlet : public ZVServlet {
 public:
  explicit ZVOldInputRequestServlet(std::weak_ptr<ZVInputRequestDelegate> delegate = {}) : mDelegate(std::move(delegate)) {}
  bool handleRequest(const std::optional<std::string>& request) override;
  std::string getName() const override;
  std::shared_ptr<ZVInputRequestDelegate> delegate() const { return mDelegate.lock(); }
  void setDelegate(std::weak_ptr<ZVInputRequestDelegate> delegate) { mDelegate = std::move(delegate); }

 private:
  std::weak_ptr<ZVInputRequestDelegate> mDelegate;
};
