/*
 * Connects the application's services to the event-line printer. install() hooks device events,
 * player notifications, stack starts, panel moves, toasts and chat sends, and turns each one into
 * one JSON object passed to emit(). watchScreens adds a line for each screen that comes on top of
 * a navigation controller.
 */
#include "Castora/Main/EventPrinter.h"

#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/UI/Controls/ToastWindowPresenter.h"
#include "Castora/EventLines/EventLines.h"
#include "Castora/Main/Common/StackStarter.h"
#include "Castora/Main/UI/CastoraRootViewController.h"
#include "platform/device/WXApi.h"
#include "platform/ui/ViewController.h"

using nlohmann::json;

bool EventPrinter::takeStandardOutput() { return eventlines::takeStandardOutput(); }

void EventPrinter::emit(const json& line) { eventlines::emit(line); }

void EventPrinter::install() {
  eventlines::printDeviceEvents(*DeviceManager::getInstance());
  eventlines::printPlayerNotifications();
  StackStarter::setListener([](const std::string& event, bool value) {
    // Sharing changes print {"event":"sharing","on":true}; any other stack event prints its own
    // name with "ok", e.g. {"event":"stack_started","ok":false}.
    if (event == "sharing") emit({{"event", "sharing"}, {"on", value}});
    else emit({{"event", event}, {"ok", value}});
  });
  CastoraRootViewController::setPanelListener([](bool open, const std::string& screen) {
    emit({{"event", "panel"}, {"open", open}, {"screen", screen}});
  });
  ToastWindowPresenter::setPresentListener([](const ToastMessage& toast) {
    emit({{"event", "toast"}, {"text", toast.message}, {"failed", toast.type == ToastMessageTypeFailed}});
  });
  wx::WXApi::setSendListener([](const wx::SendMessageToWXReq& req) {
    json line = {{"event", "chat_share"}, {"scene", req.scene}};
    if (req.message) {
      line["title"] = req.message->title;
      line["description"] = req.message->description;
      // A message without a media object prints an empty url rather than leaving the key out.
      line["url"] = req.message->mediaObject ? req.message->mediaObject->webpageUrl : "";
    }
    emit(line);
  });
}

void EventPrinter::watchScreens(ui::NavigationController& nav) {
  // Assigning didShow replaces any handler the navigation controller already had.
  nav.didShow = [](ui::ViewController& vc, bool) { emit({{"event", "screen"}, {"screen", vc.className()}}); };
}
