#pragma once

// One item of the main menu and its row.

#include <memory>
#include <string>

#include "platform/ui/ScrollView.h"

// Function of a menu item (and of the root screen's settings buttons).
enum MainMenuTag {
  MainMenuTagOTT = 101,
  MainMenuTagMedia = 102,
  MainMenuTagRemote = 103,
  MainMenuTagMirror = 104,
  MainMenuTagSetting = 105,
  MainMenuTagTvMarket = 106,
};

class ZVMainMenu {
 public:
  int tag = 0;
  std::string name;  // the configuration's menu name
  std::shared_ptr<ui::Image> icon, iconSelected;
  std::string title, detail;
  ui::Color fouceLineColor, selectColor;
  bool select = false;
};

class ZVMainMenuDelegate {
 public:
  virtual ~ZVMainMenuDelegate() = default;
  virtual void onMenuClick(ui::IndexPath ip) = 0;
};

class ZVMainMenuCell : public ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "ZVMainMenuCell";
  ZVMainMenuCell();
  const char* className() const override { return "ZVMainMenuCell"; }

  void loadData(const ZVMainMenu& item, ui::IndexPath ip);
  void setDetailLabelText(const std::string& text);
  void onMenuPress();
  void layoutSubviews() override;

  ZVMainMenuDelegate* menuDelegate = nullptr;  // the menu, which outlives its rows
  ui::IndexPath currentIndex;
  ui::View* fouceLineImageView() const { return line_.get(); }
  ui::ImageView* iconImageView() const { return icon_.get(); }
  ui::Label* titleLabel() const { return title_.get(); }
  ui::Label* detailLabel() const { return detail_.get(); }
  ui::Button* btn() const { return btn_.get(); }

 private:
  std::shared_ptr<ui::View> line_;
  std::shared_ptr<ui::ImageView> icon_;
  std::shared_ptr<ui::Label> title_, detail_;
  std::shared_ptr<ui::Button> btn_;
};
