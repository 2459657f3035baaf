#pragma once

// The main menu on the left of the root screen. Its rows come from the bundle
// configuration; choosing a row makes that function's screen once (from the
// screen table), caches it and hands it to the root screen. When the phone
// connects to a box, rows whose function the box cannot serve are removed.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Castora/DLNA/Util/ToastQueue.h"
#include "Castora/Main/UI/ZVMainMenu.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/TableViewController.h"

class ZVMainMenuListDelegate {
 public:
  virtual ~ZVMainMenuListDelegate() = default;
  virtual void passViewController(const std::shared_ptr<ui::ViewController>& vc, bool jumpToSubView) = 0;
};

class ZVMainMenuList : public ui::TableViewController,
                       public ui::TableViewDataSource,
                       public ui::TableViewDelegate,
                       public ZVMainMenuDelegate,
                       public ToastHost {
 public:
  // Made and loaded at once, so the configuration, the media home and the
  // default tag are ready when the creator reads them.
  static std::shared_ptr<ZVMainMenuList> create();
  ~ZVMainMenuList() override;
  const char* className() const override { return "ZVMainMenuList"; }

  // The screen class the menu makes for a tag (the screen table); empty when none.
  static std::string screenClassForTag(int tag);
  static int tagForDefaultName(const std::string& name);

  void viewDidLoad() override;
  void initData();

  int numberOfRowsInSection(ui::TableView&, int) override { return static_cast<int>(menuList.size()); }
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& t, ui::IndexPath ip) override;
  double heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

  void onMenuClick(ui::IndexPath ip) override;
  void onClick(int tag, bool jumpToSubView);
  void receiveNotificationWhenDeviceConnectSuccess(const platform::Notification& n);
  void alertDidDismiss(int buttonIndex);
  void backToMainViewController();
  void useMethodWithType(int type);

  std::vector<std::shared_ptr<ZVMainMenu>> defaultMenuList, menuList;
  std::map<char, std::shared_ptr<ZVMainMenu>> capacityAndMenuDict;
  std::map<std::string, std::shared_ptr<ui::ViewController>> cacheControllerDictionary;
  std::shared_ptr<ui::ViewController> currentController, mirrorController, mediaController;
  int currentBtnTag = 0;
  int defaultBtnTag = 0;
  bool isJumpToSubView = false;
  bool isJumpToMainViewController = false;
  int fromType = 0;
  bool canOpenOTTUrl = false;
  std::shared_ptr<ui::AlertView> capacitySupportAlert;
  std::weak_ptr<ZVMainMenuListDelegate> menuListDelegate;

 private:
  ZVMainMenuList() : TableViewController(0) {}
  std::shared_ptr<ui::ViewController> makeScreen(int tag);
  std::shared_ptr<int> observerToken_ = std::make_shared<int>(0);
};
