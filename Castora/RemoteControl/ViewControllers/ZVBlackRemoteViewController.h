/*
 * Declares the remote-control screen as one view controller that also listens for Wi-Fi changes,
 * the box-link client, the pads' operations, the device drop sheet and toasts. Touches on the
 * nib's keys arrive in the on...Click actions, and most of those reduce to sendKeyEvent with a
 * fixed code. The key and cursor pads report back through onKeyEvent, onKeyAction and the mouse
 * calls. Client callbacks drive the state held in mConnectState, and the device list they refresh
 * feeds the drop sheet, whose pick comes back through dropActionSheetClickedButtonAtIndex.
 * Instances come only from create(), because the constructor is private.
 */
#pragma once

// The remote-control screen: the connected box's name as the box picker's
// button, the D-pad or the pointer pad, the fixed keys, the mode switch (which
// also opens the game screen), the extra-function panel and the text input
// the box asks for. It keeps its own connection state and turns every touch
// into requests of the box-link client. Main thread only, except the
// build-id query.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Castora/DLNA/Util/ToastQueue.h"
#include "Castora/DLNA/WifiManger/WifiListenerManager.h"
#include "Castora/RemoteControl/CustomView/CPTextViewPlaceholder.h"
#include "Castora/RemoteControl/CustomView/ZVDropActionSheetView.h"
#include "Castora/RemoteControl/ViewControllers/ZVRemoteCursorViewController.h"
#include "Castora/RemoteControl/ViewControllers/ZVRemoteKeyViewController.h"
#include "Castora/RemoteControl/ViewControllers/ZVRemoteOpeDelegate.h"
#include "RemoteClient/Client/ZVRemoteClient.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"

class ZVBlackRemoteViewController : public ui::ViewController,
                                    public WifiStateChangedDelegate,
                                    public RemoteClientDelegate,
                                    public ZVRemoteOpeDelegate,
                                    public ZVDropActionSheetViewDelegate,
                                    public ToastHost {
 public:
  // Construction: registers with the client and starts box discovery.
  static std::shared_ptr<ZVBlackRemoteViewController> create();
  ~ZVBlackRemoteViewController() override;
  const char* className() const override { return "ZVBlackRemoteViewController"; }
  static void registerNib();

  // Lifecycle
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // Actions of the nib
  void onMenuBtnClick(ui::Control& sender);
  void onChangeStbBtnClick(ui::Control& sender);
  void onSwitchModeBtnClick(ui::Control& sender);
  void onModeBtnClick(ui::Control& sender);
  void onModeSwitchContainerBgTap();
  void onExFunctionBtnClick(ui::Control& sender);
  void onExFunctionBackBtnClick(ui::Control& sender);
  // Each fixed key passes its one code to sendKeyEvent unchanged, and nothing maps the code again
  // afterwards, so any change of code belongs on these lines.
  void onStbHomeBtnClick(ui::Control&) { sendKeyEvent(3); }
  void onStbBackBtnClick(ui::Control&) { sendKeyEvent(4); }
  void onStbMenuBtnClick(ui::Control&) { sendKeyEvent(82); }
  void onStbPowerBtnClick(ui::Control& sender);
  void onStbSearchBtnClick(ui::Control&) { sendKeyEvent(84); }
  void onStbMulScreenBtnClick(ui::Control&) { sendKeyEvent(220); }
  void onStbToTvBtnClick(ui::Control&) { sendKeyEvent(170); }
  void onStbPlayPrevBtnClick(ui::Control&) { sendKeyEvent(90); }
  void onStbPlayBtnClick(ui::Control&) { sendKeyEvent(85); }
  void onStbPlayNextBtnClick(ui::Control&) { sendKeyEvent(89); }
  void onNumberBtnClick(ui::Control& sender);
  // Volume keys are split into touch-down and touch-up, and the private volumeTouchDown and
  // volumeTouchUp receive the key code together with an operation name.
  void onVolumeAddBtnTouchDown(ui::Control& sender);
  void onVolumeAddBtnTouchUp(ui::Control& sender);
  void onVolumeSubBtnTouchDown(ui::Control& sender);
  void onVolumeSubBtnTouchUp(ui::Control& sender);
  void onTextFieldValueChagned(ui::Control& sender);
  void onTextFieldExit(ui::Control& sender);
  void onCancelInputBtnClick(ui::Control& sender);

  // ZVRemoteOpeDelegate
  void onKeyEvent(int direction) override;
  void onKeyAction(int direction, int action) override;
  void onMouseMoveEvent(int dx, int dy) override;
  void onMouseClickEvent() override;

  // RemoteClientDelegate
  void onDeviceListUpdate() override;
  void onDeviceConnectFailed() override;
  void onDeviceConnectSuccess() override;
  void onDeviceDisConnected() override;
  // The client may call this with no text at all, so check the optional before use.
  void onDeviceNeedTextInput(const std::optional<std::string>& text) override;

  // ZVDropActionSheetViewDelegate
  void dropActionSheetClickedButtonAtIndex(ZVDropActionSheetView& sheet, int index) override;
  void dropActionSheetDismiss(ZVDropActionSheetView&) override {}

  // WifiStateChangedDelegate (any thread)
  void wifiStateChanged() override;

  // Text delegates
  bool textFieldShouldChange(ui::TextField& field, const std::string& replacement);
  void textFieldDidEndEditing(ui::TextField& field);
  void textViewDidChange();

  // Alert delegate
  void alertViewClickedButtonAtIndex(ui::AlertView& alert, int index);

  // Called by the game screen with the mode button touched there.
  void updateViewMode(ui::Control& sender) { onModeBtnClick(sender); }

  // The screen's own operations
  void initTopBarView();
  void initModeView();
  void initStateAndView();
  void initDropDownBtn();
  void handleDeviceConnectContext();
  void updateDeviceList();
  void showDeviceListSheet(const std::vector<ZVDevicePtr>& list);
  void showToastAlertDlgWithTitle(const std::string& title, const std::string& msg, int tag);
  void connectToDevice(const ZVDevicePtr& device);
  void sendKeyEvent(int keyCode);
  bool checkIsConneted();
  void showToastLight();
  void vibrate();
  void createGaosiImageView();
  void asyncGetStbVersion();
  void changeTopContainerContentView(const std::shared_ptr<ui::View>& view);
  void showModeSwitchView();
  void hideModeSwitchView();
  void showExFunctionView(const std::shared_ptr<ui::View>& view);
  void hideExFunctionView(const std::shared_ptr<ui::View>& view);
  void showInputMethodView();
  void hideInputMethodView();
  void changeModeView(int mode);

  // State, for the tour and tests
  int connectState() const { return mConnectState; }
  int operateMode() const { return mOperateMode; }
  bool isAppear() const { return mIsAppear; }
  const std::vector<ZVDevicePtr>& deviceList() const { return mDeviceList; }
  // The caller gets a shared pointer to the live sheet and shares its ownership for as long as it
  // holds it.
  std::shared_ptr<ZVDropActionSheetView> deviceSheet() const { return deviceListSheet; }
  std::optional<std::string> stbVersion();
  std::shared_ptr<ui::ViewController> currentPad() const { return mCurModeController; }

  // Outlets
  std::weak_ptr<ui::Label> stbTitle;
  // Outlets are weak, so they never keep a view alive, and every use must lock them and cope with
  // null.
  std::weak_ptr<ui::Button> stbChangeBtn, modeSwitchBtn;
  std::weak_ptr<ui::View> contentViewContainer, optViewPanel, topLayerViewContainer, modeSwitchPanel;
  std::weak_ptr<ui::ImageView> toastLight, gaosiImage, inputTextViewBg;
  // These containers are held strongly, unlike the outlets, so they stay alive while they are out
  // of the view tree.
  std::shared_ptr<ui::View> modeSwitchViewContainer, exFunctionViewContainer, tavixExFunctionViewContainer,
      inputViewContainer, inputViewMultiContainer;
  std::weak_ptr<ui::Button> keyboardModeBtn, cursorModeBtn, gameModeBtn, cancelInputBtn;
  std::weak_ptr<ui::TextField> inputTextField;
  std::weak_ptr<CPTextViewPlaceholder> inputTextView;
  std::shared_ptr<ZVRemoteKeyViewController> keyViewController;
  std::shared_ptr<ZVRemoteCursorViewController> cursorViewController;

  // kClickPause equals the 0.02 the game pad leaves between a click's press and its release.
  static constexpr double kVolumeRepeat = 0.08;
  static constexpr double kClickPause = 0.02;
  static constexpr int kOverlayTag = 100;

 private:
  // The constructor is private, so every instance is made by create() and owned by the shared
  // pointer it returns.
  ZVBlackRemoteViewController();
  std::shared_ptr<ZVBlackRemoteViewController> self();
  void registerWithClient();
  void setTitleText(const std::string& text);
  void setConnectedLook(bool connected);
  void volumeTouchDown(int keyCode, const char* operation);
  void volumeTouchUp(int keyCode, const char* operation);
  void runDeviceRulesAfter(double seconds);
  void toastFailed(const std::string& key);
  void toastInfo(const std::string& key);
  void textViewChanged(const platform::Notification&);

  std::vector<ZVDevicePtr> mDeviceList;
  std::shared_ptr<ZVRemoteClient> mRemoteClient;
  std::optional<std::string> mCurStbVersion;
  std::shared_ptr<ZVDropActionSheetView> deviceListSheet;
  std::shared_ptr<ui::ImageView> mStbImage, mStbDropIndicator;
  std::shared_ptr<ui::ViewController> mCurModeController;
  std::weak_ptr<ui::Button> mCurModeBtn;
  // The screen starts in keyboard mode and unconnected, and stays so until a client callback says
  // otherwise.
  int mOperateMode = RemoteOperateModeKeyboard;
  int mConnectState = RemoteConnectStateNone;
  bool mIsAppear = false;
  bool mFirstConnectDevice = true;
  bool mEverAppeared = false;
  std::shared_ptr<ui::View> functionView;
  std::shared_ptr<ui::AlertView> connectionAlert_;
};
