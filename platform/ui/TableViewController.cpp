/*
 * Gives a table screen its view: the nib registry's view when it is a TableView, otherwise a new
 * white, screen-sized table in the controller's style.
 */
#include "platform/ui/TableViewController.h"

#include "platform/ui/Application.h"

namespace ui {

void TableViewController::loadView() {
  if (auto v = NibRegistry::load(nibName(), *this); std::dynamic_pointer_cast<TableView>(v)) {
    setView(v);
    return;
  }
  auto t = std::make_shared<TableView>(Application::shared().screenBounds(), style_);
  t->setBackgroundColor(Color::white(1));
  setView(t);
}

std::shared_ptr<TableView> TableViewController::tableView() {
  return std::dynamic_pointer_cast<TableView>(viewShared());
}

}  // namespace ui
