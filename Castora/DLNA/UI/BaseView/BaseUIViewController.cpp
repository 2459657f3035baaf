/*
 * Sets up the base screens' lifecycle hooks. Each appearance records the screen as the top view
 * controller. When hideTopAndBottom is set and the menu controller is a MediaViewMenuController,
 * it also wires a UITopBottomHideControl to the menu's navigation bar and the table, and makes
 * this screen the delegate of both. Hide-state changes from the control come back through
 * onUIHideStateChanged, which drives the status bar and the menu's edit button. The remote and
 * player bases subscribe to DeviceManager departures and move each one onto the main loop through
 * postToMain, holding only a weak reference to the receiver.
 */
#include "Castora/DLNA/UI/BaseView/BaseUIViewController.h"

#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/Log/ZVLog.h"
#include "platform/runtime/OnMain.h"
#include "platform/ui/Application.h"

using namespace ui;

BaseUIViewController::~BaseUIViewController() {
  // Inside a destructor the virtual className() resolves to this class's own override, so derived
  // screens also log "BaseUIViewController dealloc".
  ZVLOG_DEBUG(className(), std::string(className()) + " dealloc");
}

// Full-screen layout is the default here; the local and remote bases set it back to false.
void BaseUIViewController::viewDidLoad() { wantsFullScreenLayout = true; }

void BaseUIViewController::viewWillAppear(bool) {
  // The screen is recorded as the top one on every appearance, whether or not the hide control is
  // wired below.
  GlobalVariable::setTopViewController(shared_from_this());
  auto menu = std::dynamic_pointer_cast<MediaViewMenuController>(menuViewController);
  // The control is wired only when the screen asked for hideTopAndBottom and its
  // menuViewController is a MediaViewMenuController.
  if (hideTopAndBottom() && menu) {
    auto control = topBottomHideControl();
    // The control is created once and kept; later appearances reuse it, and setTopView rebinds it
    // to the current bar and table.
    if (!control) {
      control = std::make_shared<UITopBottomHideControl>();
      setTopBottomHideControl(control);
    }
    // With no tableViewController the table is null, and setTopView then returns at once without
    // binding anything.
    std::shared_ptr<ScrollView> table = tableViewController ? tableViewController->tableView() : nullptr;
    // No bottom view is passed, so only the menu's navigation bar slides; the screen's own view is
    // the base whose height bounds the motion.
    control->setTopView(menu->navigationBar(), table, nullptr, viewShared());
    auto self = std::static_pointer_cast<BaseUIViewController>(shared_from_this());
    // The control holds this screen only weakly and reports hide changes back through
    // onUIHideStateChanged.
    control->delegate = self;
    menu->delegate = self;
  }
  // This restores the status bar to the hide state last reported by the control.
  if (GlobalVariable::isIOS7()) Application::shared().setStatusBarHidden(isHideState_);
}

void BaseUIViewController::viewWillDisappear(bool) {
  // This unhooks the control from the table's pan recognizer, so pans no longer move the bars; the
  // next viewWillAppear rebinds it.
  if (auto control = topBottomHideControl()) control->removeTableView();
}

void BaseUIViewController::onUIHideStateChanged(bool hidden) {
  // The state is stored so viewWillAppear can restore the status bar when the screen returns.
  isHideState_ = hidden;
  if (GlobalVariable::isIOS7()) Application::shared().setStatusBarHidden(hidden);
  if (auto menu = std::dynamic_pointer_cast<MediaViewMenuController>(menuViewController)) {
    // The edit button shows only while the bars are hidden and is hidden again once they start to
    // show.
    menu->setEditButtonHidden(!hidden);
  }
}

void BaseUIViewController::topBarHidden(bool hidden) {
  // Sets the control's isHide flag, which gates all pan handling; with no control yet, the call
  // does nothing.
  if (auto control = topBottomHideControl()) control->setIsHide(hidden);
}

void BaseUILocalViewController::viewDidLoad() { wantsFullScreenLayout = false; }

void DeviceDownForwarder::deviceRemoved(const std::shared_ptr<DLNADeviceInfo>& device) {
  // Dropped with its screen meanwhile: nothing to tell.
  platform::postToMain(weak_from_this(), [device](DeviceDownForwarder& self) {
    if (self.onMain_) self.onMain_(device);
  });
}

BaseUIRemoteViewController::BaseUIRemoteViewController(int deviceID)
    : deviceID_(deviceID), deviceManager_(DeviceManager::getInstance()) {}

BaseUIRemoteViewController::~BaseUIRemoteViewController() {
  // Unregisters by raw pointer, and only if viewDidLoad registered and viewDidUnload has not
  // already removed it.
  if (listening_) deviceManager_->removeDeviceDownListener(this);
}

void BaseUIRemoteViewController::viewDidLoad() {
  BaseUIViewController::viewDidLoad();
  // listening_ keeps a repeated view load from registering this screen twice.
  if (!listening_) {
    deviceManager_->addDeviceDownListener(
        std::static_pointer_cast<BaseUIRemoteViewController>(shared_from_this()));
    listening_ = true;
  }
  // Set after the base call, which had set it to true.
  wantsFullScreenLayout = false;
}

void BaseUIRemoteViewController::viewDidUnload() {
  BaseUIViewController::viewDidUnload();
  if (listening_) {
    deviceManager_->removeDeviceDownListener(this);
    listening_ = false;
  }
}

void BaseUIRemoteViewController::deviceRemoved(const std::shared_ptr<DLNADeviceInfo>& device) {
  // The weak reference drops a queued departure whose screen is gone. The callback receives the
  // base ViewController, so it downcasts to reach serverRemoved.
  platform::postToMain(weak_from_this(), [device](ViewController& self) {
    static_cast<BaseUIRemoteViewController&>(self).serverRemoved(device);
  });
}

void BaseUIRemoteViewController::serverRemoved(const std::shared_ptr<DLNADeviceInfo>& device) {
  // Only this screen's own server counts. For example, deviceID_ 7 reacts to a device whose
  // dlnaDeviceID() is 7 and ignores any other; a null device is ignored.
  if (!device || device->dlnaDeviceID() != static_cast<unsigned>(deviceID_)) return;
  // Unregisters this screen from the device manager before leaving.
  viewDidUnload();
  // Pops to the navigation root with animation; without a navigation controller only the
  // unregistering happens.
  if (auto* nav = navigationController()) nav->popToRootViewController(true);
}

void BaseUITableViewController::viewWillAppear(bool) { GlobalVariable::setTopViewController(shared_from_this()); }

BasePlayerViewController::BasePlayerViewController() : deviceManager_(DeviceManager::getInstance()) {
  // The screen is not shared yet: the forwarder finds it through a weak
  // record filled when it first appears.
  auto owner = std::make_shared<std::weak_ptr<ViewController>>();
  // The callback locks the shared weak record and casts it to this class. Until the first
  // appearance fills the record, departures are dropped.
  listener_ = std::make_shared<DeviceDownForwarder>([owner](const std::shared_ptr<DLNADeviceInfo>& d) {
    if (auto self = std::static_pointer_cast<BasePlayerViewController>(owner->lock())) self->deviceRemoved(d);
  });
  owner_ = owner;
  // Registered at construction; listener_ is what keeps the forwarder alive.
  deviceManager_->addDeviceDownListener(listener_);
}

BasePlayerViewController::~BasePlayerViewController() { deviceManager_->removeDeviceDownListener(listener_.get()); }

void BasePlayerViewController::viewWillAppear(bool animated) {
  BaseUIViewController::viewWillAppear(animated);
  *owner_ = weak_from_this();
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, animated);
  // Registers again after viewWillDisappear removed the forwarder.
  deviceManager_->addDeviceDownListener(listener_);
}

void BasePlayerViewController::viewWillDisappear(bool animated) {
  // Stops following departures before the base detaches the hide control.
  deviceManager_->removeDeviceDownListener(listener_.get());
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
  BaseUIViewController::viewWillDisappear(animated);
}
