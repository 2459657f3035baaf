#pragma once

// A row of the settings list: a framed background and a title.

#include <memory>

#include "platform/ui/ScrollView.h"

class ZVTableViewCell : public ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "ZVTableViewCell";
  ZVTableViewCell();
  const char* className() const override { return "ZVTableViewCell"; }
  ui::View* bgView() const { return bg_.get(); }
  ui::Label* titleLabel() const { return title_.get(); }
  void layoutSubviews() override;

 private:
  std::shared_ptr<ui::View> bg_;
  std::shared_ptr<ui::Label> title_;
};
