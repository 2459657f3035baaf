#pragma once

// What a media menu asks of the list it serves. The list screens answer it;
// the menu holds the list weakly.

#include <memory>
#include <vector>

#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"
#include "platform/ui/ScrollView.h"

class MediaMenuList {
 public:
  virtual ~MediaMenuList() = default;
  virtual void startPicking() = 0;
  virtual void endPicking() = 0;
  virtual void pickAll() = 0;
  virtual void pickNone() = 0;
  virtual std::vector<std::shared_ptr<DLNAInfo>> getPickedDLNAItems() = 0;
  virtual void setSortType(int sortType) = 0;
  virtual void bottomViewClick() = 0;
  virtual std::shared_ptr<ui::TableView> listTableView() = 0;
  virtual ui::View* listView() = 0;
};
