#pragma once

// The renderer chooser: decides whether a list of renderers must be shown at
// all (none, exactly one, a remembered one) and reports the choice to its
// delegate. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/Model/BusinessModel/DLNADeviceInfo.h"

namespace ui {
class ActionSheet;
class ViewController;
}  // namespace ui

class DMRListPopupWindowDelegate {
 public:
  virtual ~DMRListPopupWindowDelegate() = default;
  virtual void dmrSelected(const std::shared_ptr<DLNADeviceInfo>& device) = 0;
};

class DMRListPopupWindow : public std::enable_shared_from_this<DMRListPopupWindow> {
 public:
  // state 1: renderers only, a remembered renderer may be taken without
  // asking; 2: the phone comes first and nothing is taken without asking.
  DMRListPopupWindow(const std::vector<std::shared_ptr<DLNADeviceInfo>>& dmrList, int state);  // initWithDmrList:state:
  ~DMRListPopupWindow();

  // The registry's renderers in the order it hands them out.
  static std::vector<std::shared_ptr<DLNADeviceInfo>> renderersOf(const DeviceDictionary& dmrs);

  // `from` parents the sheet and shows the failure toasts.
  void showDmrListFromView(const std::shared_ptr<ui::ViewController>& from, bool forceShowDMRList);
  void actionSheetClickedButtonAtIndex(int index);

  // Held weakly: the screens that open a chooser keep it, so a strong
  // reference back would keep both alive for ever.
  std::shared_ptr<DMRListPopupWindowDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<DMRListPopupWindowDelegate>& d) { delegate_ = d; }

  const std::vector<std::shared_ptr<DLNADeviceInfo>>& dmrList() const { return dmrList_; }
  int state() const { return state_; }
  ui::ActionSheet* actionSheet() const { return sheet_.get(); }

 private:
  void report(const std::shared_ptr<DLNADeviceInfo>& device);

  std::vector<std::shared_ptr<DLNADeviceInfo>> dmrList_;
  int state_;
  std::weak_ptr<DMRListPopupWindowDelegate> delegate_;
  std::shared_ptr<ui::ActionSheet> sheet_;
};
