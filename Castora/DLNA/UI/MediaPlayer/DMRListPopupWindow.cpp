/*
 * Lets the user pick a renderer for pushing media, reporting the pick to a weakly held delegate
 * through dmrSelected. The list may start with a phone entry, and a single entry or a remembered
 * renderer can be reported without asking. Otherwise an action sheet is shown. Picks other than
 * the phone entry are saved as the last pushed renderer.
 */
#include "Castora/DLNA/UI/MediaPlayer/DMRListPopupWindow.h"

#include "Castora/DLNA/DeviceManager/CurrentDeviceUtil.h"
#include "Castora/DLNA/Util/ToastQueue.h"
#include "Castora/DLNA/WifiManger/WifiListenerManager.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/ViewController.h"

using platform::localized;

DMRListPopupWindow::DMRListPopupWindow(const std::vector<std::shared_ptr<DLNADeviceInfo>>& dmrList, int state)
    : state_(state) {
  // The phone entry has id 0; that id stops it being saved as the last renderer.
  if (state == 2) {
    auto phone = std::make_shared<DLNADeviceInfo>();
    phone->setDlnaDeviceID(0);
    phone->setDeviceName(localized("MY_PHONE"));
    dmrList_.push_back(phone);
  }
  // Null devices are dropped; later loops read each entry without checking.
  for (auto& d : dmrList) {
    if (d) dmrList_.push_back(d);
  }
}

DMRListPopupWindow::~DMRListPopupWindow() {
  if (sheet_) {
    // The handler is detached first so dismissing the sheet delivers no click.
    sheet_->onClick = nullptr;
    if (sheet_->isVisible()) sheet_->dismissWithClickedButtonIndex(sheet_->cancelButtonIndex, false);
  }
}

// Keys are ignored; order follows the dictionary's iteration.
std::vector<std::shared_ptr<DLNADeviceInfo>> DMRListPopupWindow::renderersOf(const DeviceDictionary& dmrs) {
  std::vector<std::shared_ptr<DLNADeviceInfo>> list;
  for (auto& [key, device] : dmrs) {
    if (device) list.push_back(device);
  }
  return list;
}

void DMRListPopupWindow::showDmrListFromView(const std::shared_ptr<ui::ViewController>& from, bool force) {
  std::string title = localized("REMOTE_SELECT_DEVICE_STR");
  auto last = CurrentDeviceUtil::getLastPushDMR();
  // The reselect branch sets force, which skips both shortcuts below; an empty list still only
  // shows a message.
  if (!last && !CurrentDeviceUtil::isFirstSetLastDMR()) {
    // Chosen earlier in this run, gone since: make the user choose again.
    title = localized("RESELECT_DEVICE");
    force = true;
  }
  if (dmrList_.empty()) {
    auto host = std::dynamic_pointer_cast<ToastHost>(from);
    bool wifi = WifiListenerManager::getInstance()->checkForWIFIConnection();
    ToastQueue::shared().showFaildMessageInfo(host, localized(wifi ? "NO_DMR_MSG" : "MSG_NO_WIFI"));
    return;
  }
  if (dmrList_.size() == 1 && !force) {
    report(dmrList_.front());
    return;
  }
  // In state 1 a remembered renderer wins even when several are listed.
  if (!force && state_ == 1 && last) {
    report(last);
    return;
  }
  // Any earlier sheet is detached and dismissed before being replaced.
  if (sheet_) {
    sheet_->onClick = nullptr;
    if (sheet_->isVisible()) sheet_->dismissWithClickedButtonIndex(sheet_->cancelButtonIndex, false);
  }
  sheet_ = std::make_shared<ui::ActionSheet>();
  sheet_->setTitle(title);
  for (auto& d : dmrList_) sheet_->addButtonWithTitle(d->deviceName());
  sheet_->addButtonWithTitle(localized("BUTTON_CANCEL_TITLE"));
  // Cancel follows the devices, so with 3 devices buttons 0–2 map to dmrList_ and 3 cancels.
  sheet_->cancelButtonIndex = static_cast<int>(dmrList_.size());
  // A weak capture avoids a cycle, since the chooser owns the sheet that owns this handler.
  std::weak_ptr<DMRListPopupWindow> weak = weak_from_this();
  sheet_->onClick = [weak](ui::ActionSheet&, int index) {
    if (auto self = weak.lock()) self->actionSheetClickedButtonAtIndex(index);
  };
  sheet_->showInView(from ? from->view() : nullptr);
}

void DMRListPopupWindow::actionSheetClickedButtonAtIndex(int index) {
  // The cancel index equals the list size, so it fails this check.
  if (index < 0 || index >= static_cast<int>(dmrList_.size())) return;  // cancel
  auto device = dmrList_[static_cast<std::size_t>(index)];
  if (device->dlnaDeviceID() != 0) CurrentDeviceUtil::setLastPushDMR(device);
  report(device);
}

void DMRListPopupWindow::report(const std::shared_ptr<DLNADeviceInfo>& device) {
  auto keep = shared_from_this();  // the delegate may drop the chooser while it hears the answer
  // With the delegate gone, the choice is dropped.
  if (auto d = delegate_.lock()) d->dmrSelected(device);
}
