#pragma once

// One share target of the share sheet: sends the message, and gives the
// tile's picture and title (computed; what the setters store is not read).

#include <memory>
#include <string>

#include "platform/ui/Graphics.h"

class ShareDelegate {
 public:
  virtual ~ShareDelegate() = default;
  virtual void toShare() = 0;
  virtual std::shared_ptr<ui::Image> icon() = 0;
  virtual void setIcon(std::shared_ptr<ui::Image> icon) { icon_ = std::move(icon); }
  virtual std::string titleName() = 0;
  virtual void setTitleName(const std::string& name) { titleName_ = name; }

 protected:
  std::shared_ptr<ui::Image> icon_;
  std::string titleName_;
};
