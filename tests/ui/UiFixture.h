/*
 * Shared gtest fixture: each test gets an application scope and a virtual clock that drives the UI
 * driver. It also gets a key window with a full-size root view, built in SetUp and hidden in
 * TearDown.
 */
#pragma once

#include <gtest/gtest.h>

#include "platform/foundation/LocalizedStrings.h"
#include "platform/runtime/VirtualTime.h"
#include "platform/ui/Application.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

// A key window of 320 x 568 points with a plain root view, on the virtual clock.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 568});
    root = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 568});
    window->addSubview(root);
    window->makeKeyAndVisible();
    // Runs the driver once the window is key and visible, before any test step.
    driver.idle();
  }
  void TearDown() override {
    window->setHidden(true);
  }

  ui::Application::Scope application;
  platform::VirtualTime time;
  // The driver takes the address of time, so time must be declared above it; member order fixes
  // construction order.
  ui::Driver driver{&time};
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::View> root;
};
