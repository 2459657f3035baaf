#pragma once

// What every stop of the headless tour works with: the UI test driver on the
// virtual clock (real taps and drags on real screens), pictures announced as
// {"event":"screenshot","screen":"<class>","path":"<png>"}, event lines, and
// waits for what arrives from the network (real time, with a deadline).
//
// Rules of a stop (one file per screen group, Tour<Group>.cpp, with
// void tour<Group>(TourContext&), called in order from Tour.cpp):
// - it starts at the root screen with the main menu showing (the panel at the
//   side, nothing pushed) and leaves it that way;
// - it reaches screens only by touching them (tapId, tapText, driver());
// - it takes one picture per screen class it visits (screenshot) and reports
//   what it could not do with fail(), which makes the run exit non-zero.

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/runtime/VirtualTime.h"
#include "platform/ui/TestDriver.h"

class TourContext {
 public:
  TourContext(ui::Driver& driver, platform::VirtualTime& time, std::filesystem::path outDir);

  ui::Driver& driver() { return driver_; }
  platform::VirtualTime& time() { return time_; }
  const std::filesystem::path& outDir() const { return out_; }

  // Moves the virtual clock (animations and delayed calls run on the way).
  void advance(double seconds) { driver_.advance(seconds); }
  // Writes the screen as a PNG and prints its line; false when it could not be written.
  bool screenshot(const std::string& className);
  static void print(const nlohmann::json& line);

  // Runs the loop and moves the clock in small steps until `done` answers true
  // or `realSeconds` of real time have passed.
  bool waitFor(const std::function<bool()>& done, double realSeconds);
  // The same, with the clock moved no faster than real time: for answers of
  // a peer process, which must not lose to the app's own time-outs because
  // the virtual clock ran ahead while the machine was busy.
  bool waitForPeer(const std::function<bool()>& done, double realSeconds);

  // Taps the view with that accessibility identifier / text; then lets
  // animations finish. False (and a failure) when it is not on screen.
  bool tapId(const std::string& id, double settleSeconds = 0.8);
  bool tapText(const std::string& text, double settleSeconds = 0.8);
  // Class name of the screen on top of the navigation stack.
  std::string topScreen() const;
  bool expectTop(const std::string& className);

  void fail(const std::string& what);
  int failures() const { return failures_; }

 private:
  ui::Driver& driver_;
  platform::VirtualTime& time_;
  std::filesystem::path out_;
  int shots_ = 0;
  int failures_ = 0;
};

// The whole tour: every group's stops in order. Answers the number of failures.
int runTour(TourContext& tour);
