#pragma once

// One tile of the share sheet: the target's picture and title over a clear
// button that shares and then closes the sheet.

#include <memory>

#include "Castora/Share/ShareDelegate.h"
#include "platform/ui/Controls.h"

class ShareModel : public ui::View {
 public:
  explicit ShareModel(ui::Rect frame);  // initWithFrame:
  const char* className() const override { return "ShareModel"; }

  int shareType = 0;
  // A new target for shareType at every call (none for an unknown type).
  std::shared_ptr<ShareDelegate> sharePlatform() const;
  void initialization();
  void clickToShare();

  ui::Button* bgButton() const { return bgButton_.get(); }
  ui::ImageView* iconImageView() const { return icon_.get(); }
  ui::Label* titleLabel() const { return title_.get(); }

 private:
  std::shared_ptr<ui::Button> bgButton_;
  std::shared_ptr<ui::ImageView> icon_;
  std::shared_ptr<ui::Label> title_;
};
