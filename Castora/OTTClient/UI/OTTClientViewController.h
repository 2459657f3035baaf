#pragma once

#include "platform/ui/ViewController.h"

// The OTT video screen: a plain page (the menu shows a toast instead of it).
class OTTClientViewController : public ui::ViewController {
 public:
  const char* className() const override { return "OTTClientViewController"; }
  void viewDidLoad() override { view()->setBackgroundColor(ui::Color::rgb(231, 228, 221)); }
};
