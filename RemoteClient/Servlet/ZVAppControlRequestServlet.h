// "AppControlServlet": an app_control request for App "zorvan.nuvaro.text"
// with Type "open" opens text input with its Info value.
#pragma once

#include <map>
#include <memory>

#include "Servlet/ZVServlet.h"

class ZVAppControlRequestServlet : public ZVServlet {
 public:
  explicit ZVAppControlRequestServlet(std::weak_ptr<ZVInputRequestDelegate> inputDelegate = {})
      : mInputDelegate(std::move(inputDelegate)) {}
  bool handleRequest(const std::optional<std::string>& request) override;
  std::string getName() const override;
  // Acts on the parsed header map (keys "App", "Type", "Info", "Content-Length").
  bool handleReq(const std::map<std::string, std::string>& headers);
  std::shared_ptr<ZVInputRequestDelegate> inputDelegate() const { return mInputDelegate.lock(); }
  void setInputDelegate(std::weak_ptr<ZVInputRequestDelegate> delegate) { mInputDelegate = std::move(delegate); }

  // The header map of an app_control request, or none when the first line is not
  // exactly the app_control request line.
  static std::optional<std::map<std::string, std::string>> parse(const std::string& request);

 private:
  std::weak_ptr<ZVInputRequestDelegate> mInputDelegate;
};
