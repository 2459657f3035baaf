#pragma once

// The root screen's class operations through which any screen reaches the
// sliding content panel without holding the root screen: back to the main
// menu, hand a pan to the panel, ask whether the panel is open, and switch the
// panel's pan. They act on the one root screen that registered itself when
// its view loaded; before that they do nothing (and answer NO).
//
// The panel itself belongs to the root screen: it provides the hooks below.

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Gestures.h"
#include "platform/ui/ViewController.h"

// Screens the root screen tells of Wi-Fi changes (the media home).
class FamilyDeviceMainViewDelegate {
 public:
  virtual ~FamilyDeviceMainViewDelegate() = default;
  virtual void wifiStateChanged(bool connected, const std::optional<std::string>& wifiId) = 0;
};

class CastoraMainViewController : public ui::ViewController {
 public:
  const char* className() const override { return "CastoraMainViewController"; }

  static void backHome();
  static void onViewDraging(ui::PanGestureRecognizer& g);
  static bool isSubviewShowing();
  static void setDragingEnable(bool enable);

  // The root screen stores itself here once its view has loaded; kept until
  // the application context ends.
  static void setMainViewInstance(const std::shared_ptr<CastoraMainViewController>& root);
  static CastoraMainViewController* mainViewInstance();

  // Tag of the screen shown in the panel (103: the remote screen).
  static constexpr int kRemoteScreenTag = 103;

 protected:
  // The panel, as the root screen runs it.
  virtual void backToMainView() {}
  virtual void handlePanelDrag(ui::PanGestureRecognizer&) {}
  virtual bool panelCoversMenu() const { return false; }
  virtual int currentTag() const { return 0; }
  virtual ui::PanGestureRecognizer* panelPanGesture() const { return nullptr; }
};
