#pragma once

// A screen whose view is a table (the table-screen class of the toolkit).

#include <memory>

#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

namespace ui {

class TableViewController : public ViewController {
 public:
  explicit TableViewController(int style = 0) : style_(style) {}
  const char* className() const override { return "TableViewController"; }
  void loadView() override;
  // The table (loads the view).
  std::shared_ptr<TableView> tableView();
  int style() const { return style_; }

 private:
  int style_;
};

}  // namespace ui
