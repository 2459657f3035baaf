/*
 * Shares through the chat SDK. The target checks that the chat app is installed, then sends a
 * non-text web-page message, with a localized title, description and thumbnail, that links to the
 * store page. The scene given by the subclass picks the destination. The icon and title are looked
 * up fresh on every call from the names fixed at construction.
 */
#include "Castora/Share/WXShareTarget.h"

#include "Castora/UpdateManager/AppUpdateManager.h"
#include "platform/device/WXApi.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/ui/Alerts.h"

void WXShareTarget::toShare() {
  if (!wx::WXApi::isWXAppInstalled()) {
    // An empty title and a cancel button with no other buttons: the user can only dismiss it.
    auto alert = std::make_shared<ui::AlertView>("", platform::localized("NOT_INSTALL_WE_CHAT"),
                                                 platform::localized("BUTTON_CANCEL_TITLE"),
                                                 std::vector<std::string>{});
    alert->show();
    return;
  }
  auto page = std::make_shared<wx::WXWebpageObject>();
  // The link comes from the update manager's singleton, so the same page is shared in both scenes.
  page->webpageUrl = AppUpdateManager::getInstance()->storePageURL();
  auto message = std::make_shared<wx::WXMediaMessage>();
  message->title = platform::localized("ABOUT_APP_NAME");
  message->description = platform::localized("SHARE_MESSAGE_DESCRIPTION");
  message->thumbImageName = "appShareIcon";
  message->mediaObject = page;
  wx::SendMessageToWXReq req;
  req.bText = false;
  req.message = message;
  // The scene is 0 for WXFriend and 1 for WXMoments, set by their constructors.
  req.scene = scene_;
  wx::WXApi::sendReq(req);
}

std::shared_ptr<ui::Image> WXShareTarget::icon() { return ui::Image::named(iconName_); }

// The title is the localized text for the key, e.g. "WE_CHAT_MOMENTS" for the timeline.
std::string WXShareTarget::titleName() { return platform::localized(titleKey_); }
