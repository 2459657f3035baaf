/*
 * Provides the tour's helpers over the UI test driver: taps by accessibility id or by text, waits
 * that pump the main loop under a real-time deadline, numbered screenshots, and failure reports as
 * event lines. Each tap first idles the driver and waits up to 10 real seconds for the view to be
 * found on screen. It then advances the virtual clock by the settle time.
 */
#include "Castora/Main/Tour/TourContext.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/Main/EventPrinter.h"
#include "platform/ui/ViewController.h"

TourContext::TourContext(ui::Driver& driver, platform::VirtualTime& time, std::filesystem::path outDir)
    : driver_(driver), time_(time), out_(std::move(outDir)) {
  std::error_code ec;
  // A directory that cannot be created is ignored here; the first screenshot then fails to write
  // and is counted as a failure.
  std::filesystem::create_directories(out_, ec);
}

bool TourContext::screenshot(const std::string& className) {
  driver_.idle();
  char prefix[16];
  // Shots are numbered from 01 in the order taken, e.g. the third shot of ZVHelpViewController is
  // 03-ZVHelpViewController.png; the counter rises even when the write fails.
  std::snprintf(prefix, sizeof prefix, "%02d-", ++shots_);
  auto path = out_ / (prefix + className + ".png");
  if (!driver_.savePNG(path.string())) {
    fail("cannot write " + path.string());
    return false;
  }
  print({{"event", "screenshot"}, {"screen", className}, {"path", path.string()}});
  return true;
}

void TourContext::print(const nlohmann::json& line) { EventPrinter::emit(line); }

bool TourContext::waitFor(const std::function<bool()>& done, double realSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Work of other threads reaches the main loop in real time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Each pass sleeps at least 20 ms of real time and moves the virtual clock 50 ms, so virtual
    // time runs up to about 2.5 times faster than real time.
    driver_.advance(0.05);
  }
  return true;
}

bool TourContext::waitForPeer(const std::function<bool()>& done, double realSeconds) {
  auto last = std::chrono::steady_clock::now();
  auto deadline = last + std::chrono::duration<double>(realSeconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto now = std::chrono::steady_clock::now();
    double passed = std::chrono::duration<double>(now - last).count();
    last = now;
    // The clock moves by the real time that passed, capped at 50 ms a step: a 30 ms pass advances
    // 30 ms, while a 200 ms stall advances only 50 ms.
    driver_.advance(passed < 0.05 ? passed : 0.05);
  }
  return true;
}

bool TourContext::tapId(const std::string& id, double settleSeconds) {
  driver_.idle();
  // A view that an animation or another thread's work brings in may come late on a busy machine.
  ui::View* v = nullptr;
  // The lambda stores the latest lookup in v, and v is what gets tested after the wait.
  waitFor([&] { return (v = driver_.find(id)) && ui::Driver::isOnScreen(v); }, 10);
  if (!v || !driver_.tap(v)) {
    fail("no view \"" + id + "\" on screen");
    return false;
  }
  driver_.advance(settleSeconds);
  return true;
}

bool TourContext::tapText(const std::string& text, double settleSeconds) {
  driver_.idle();
  ui::View* v = nullptr;
  waitFor([&] { return (v = driver_.findText(text)) && ui::Driver::isOnScreen(v); }, 10);
  if (!v || !driver_.tap(v)) {
    fail("no view showing \"" + text + "\" on screen");
    return false;
  }
  driver_.advance(settleSeconds);
  return true;
}

std::string TourContext::topScreen() const {
  auto top = GlobalVariable::topViewController();
  // With no screen on top the name is empty, so expectTop then reports finding an empty name.
  return top ? top->className() : "";
}

bool TourContext::expectTop(const std::string& className) {
  if (topScreen() == className) return true;
  fail("expected " + className + " on top, found " + topScreen());
  return false;
}

void TourContext::fail(const std::string& what) {
  // Failures only count up; runTour answers the total as the run's result.
  ++failures_;
  // The screen on top tells where the tour lost its way.
  print({{"event", "tour_error"}, {"what", what}, {"top", topScreen()}});
}
