#pragma once

// A floating share / unshare bar for one media item: a 280 x 44 segmented
// control whose segment 0 toggles the item's sharing and whose segment 1
// only closes the bar. One bar at a time lives in a process-wide slot with
// the item it serves and the share set.

#include <functional>
#include <memory>

#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"
#include "platform/runtime/Timer.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/ViewController.h"

// What the bar needs of the shared set of phone items.
struct AlertSharebarShareSet {
  std::function<bool(const DLNAMediaInfo&)> isFileShare;
  std::function<void(const std::shared_ptr<DLNAMediaInfo>&)> addShareMedia;
  std::function<void(const std::shared_ptr<DLNAMediaInfo>&)> removeShareMedia;
};

class AlertSharebar : public ui::ViewController {
 public:
  static constexpr double kWidth = 280, kHeight = 44;
  static constexpr const char* kShareTitle = "共享";
  static constexpr const char* kUnshareTitle = "不共享";

  // The share set every bar uses (the share-file manager of the application).
  static void setShareSet(std::shared_ptr<AlertSharebarShareSet> set);

  // Shows the bar for the item near the finger (screen points), or moves
  // the bar already shown there.
  static void showShareView(ui::ViewController* vc, ui::Point fingerPosition,
                            const std::shared_ptr<DLNAMediaInfo>& media);
  static void removeShareView();
  static std::shared_ptr<AlertSharebar> current();
  // Where a bar for that finger position is centred.
  static ui::Point barCentre(ui::Point finger, int interfaceOrientation);

  explicit AlertSharebar(ui::Point centre);  // initPostion:
  ~AlertSharebar() override;
  const char* className() const override { return "AlertSharebar"; }
  void loadView() override;
  void viewDidLoad() override;
  void viewDidDisappear(bool animated) override;

  ui::SegmentedControl* bar() const;
  void setButtonLable(ui::View& v);
  void valueChange();
  void perOntouchBar();

 private:
  ui::Point centre_;
  std::shared_ptr<platform::Timer> delayed_;
};
