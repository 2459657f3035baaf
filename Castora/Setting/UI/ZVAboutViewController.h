#pragma once

// The about screen: the application's name, version, company and legal texts.

#include <memory>

#include "Castora/DLNA/UI/BaseView/BaseUIViewController.h"

class ZVAboutViewController : public BaseUIViewController {
 public:
  ZVAboutViewController() = default;
  const char* className() const override { return "ZVAboutViewController"; }
  void loadView() override;
  void viewWillAppear(bool animated) override;
  void initLabel();
  void back();

  std::shared_ptr<ui::Label> labelTitle, labelAppName, labelVersion, labelCompany, labelCopyrightTime, labelAbout;
  std::shared_ptr<ui::View> viewCopyRight;
};
