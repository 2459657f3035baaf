#pragma once

// An action sheet restyled with the application's button pictures; when the
// platform lays the choices out as a scrolling table, the sheet fills that
// table itself with one button cell per choice (the last title gets none).

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Alerts.h"
#include "platform/ui/ScrollView.h"

class PopDeviceListViewCell1 : public ui::TableViewCell {
 public:
  PopDeviceListViewCell1(const std::string& reuseIdentifier, ui::Rect buttonFrame, const std::string& text);
  const char* className() const override { return "PopDeviceListViewCell1"; }
  ui::Button* getItemBtn() const { return myButton.get(); }

 private:
  std::shared_ptr<ui::Button> myButton;
};

class UICustomActionSheet : public ui::ActionSheet, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  explicit UICustomActionSheet(ui::Rect frame = {});
  ~UICustomActionSheet() override;
  const char* className() const override { return "UICustomActionSheet"; }

  void setTitle(const std::string&) override {}  // the sheet never shows a title
  int addButtonWithTitle(const std::string& t) override;
  void layoutSubviews() override;
  void buttonClick(ui::Control& b);

  int numberOfSectionsInTableView(ui::TableView&) override { return 1; }
  int numberOfRowsInSection(ui::TableView&, int) override;
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& t, ui::IndexPath ip) override;
  double heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 60; }

  bool isTableShow() const { return isTableShow_; }
  ui::TableView* table() const { return table_; }
  ui::Rect btnFrame{26, 0, 268, 46};

 private:
  std::vector<std::string> buttonTitleArray;
  std::shared_ptr<ui::Image> normalBg, pressedBg;
  std::shared_ptr<ui::ImageView> bgImageView;
  bool isTableShow_ = false;
  ui::TableView* table_ = nullptr;
};
