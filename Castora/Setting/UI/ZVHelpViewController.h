#pragma once

// The three-page picture guide, shown at the first start and from the
// settings list. Pulling past the last page by more than 20 points leaves it.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

class ZVHelpViewController : public ui::ViewController, public ui::ScrollViewDelegate {
 public:
  ZVHelpViewController();
  const char* className() const override { return "ZVHelpViewController"; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void scrollViewDidScroll(ui::ScrollView& s) override;
  void toTavixSetting();

  ui::Rect deviceFrame;
  double downViewHeight = 148;
  std::vector<std::string> helpImages, dimImages;
  std::vector<std::map<std::string, std::string>> pageTexts;
  std::shared_ptr<ui::ScrollView> helpScrollView;

 private:
  bool leaving_ = false;
};
