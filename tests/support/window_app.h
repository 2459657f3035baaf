#pragma once

// What the tests of castora in its window share beyond x_window.h: the
// program of this build, the preferences of a second start, the wait for the
// window, a menu item opened as a person opens it, and screenshots taken until
// the screen shows what is awaited. The test's target defines
// CASTORA_BINARY_DIR.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/PropertyList.h"
#include "tests/support/x_window.h"

namespace xwindow {

inline std::string castoraBinary() { return std::string(CASTORA_BINARY_DIR) + "/Castora/Main/castora"; }

// castora of this build on `display` (see Castora).
inline Castora startCastora(const Display& display, const std::filesystem::path& dir, const std::string& mac,
                       const std::vector<std::string>& extra = {}) {
  return Castora(castoraBinary(), display, dir, mac, extra);
}

// The preferences of a second start in the home under `dir`: no help guide,
// no first-use tip over the photos; `more` adds keys or changes them. False
// when there is no folder or the file could not be written.
inline bool secondStart(const std::filesystem::path& dir, const platform::Dictionary& more = {}) {
  if (dir.empty()) return false;
  auto prefs = dir / "home" / "Library" / "Preferences" / "castora.plist";
  std::error_code ec;
  std::filesystem::create_directories(prefs.parent_path(), ec);
  platform::Dictionary keys{{"FirstSetup", "no"}, {"FirstSeePicture", "no"}};
  for (const auto& [key, value] : more) keys[key] = value;
  return platform::writePropertyListFile(prefs, platform::Value(keys));
}

// The virtual X server runs, castora started on it and showed its window (a
// first start under the sanitizers takes long: the limit is a hang guard).
inline ::testing::AssertionResult windowShown(const Display& x, Castora& app,
                                              std::chrono::seconds limit = std::chrono::seconds(180)) {
  if (!x.started()) return ::testing::AssertionFailure() << "the virtual X server did not start";
  if (!app.started()) return ::testing::AssertionFailure() << "castora did not start";
  if (!app.waitFor("\"event\":\"window\"", limit)) {
    return ::testing::AssertionFailure() << app.lines() << "\n---- castora's threads\n" << app.stacks();
  }
  return ::testing::AssertionSuccess();
}

// (x, y) clicked until castora prints `want` (from the first click on), each
// click given `each` to answer (a loaded machine answers in seconds; a click
// taken too soon for lost lands on what the first one opened); false once
// `limit` has passed.
inline bool clickUntil(Castora& app, const Display& display, int x, int y, const std::string& want,
                       std::chrono::seconds limit, std::chrono::seconds each = std::chrono::seconds(10)) {
  const std::size_t from = app.lines().size();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    click(display.name(), x, y);
    if (app.waitFor(want, each, from)) return true;
  }
  return false;
}

// The menu item at (x, y) clicked until `want` is printed. The menu shows at
// the start; a click that closed a panel instead ("open":false) is answered
// with one on the menu button at the top left, and the item is tried again.
inline bool openFromMenu(Castora& app, const Display& display, int x, int y, const std::string& want,
                         std::chrono::seconds limit) {
  const std::size_t from = app.lines().size();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::size_t before = app.lines().size();
    click(display.name(), x, y);
    if (app.waitFor(want, std::chrono::seconds(10), from)) return true;
    if (app.lines().find("\"open\":false", before) != std::string::npos) {
      click(display.name(), 26, 42);
      app.waitFor("\"open\":true", std::chrono::seconds(10), before);
    }
  }
  return false;
}

// The media sharing item, first in the menu.
inline bool openMediaHome(Castora& app, const Display& display,
                          const std::string& want = "\"screen\":\"MainMediaViewController\"") {
  return openFromMenu(app, display, 125, 130, want, std::chrono::seconds(120));
}

// The item at (x, y) held until castora has taken it as a long press, then
// moved up, until the screen `screen` opens; tried again while the phone's
// media are still being found. The window reads queued input in one go, so a
// press released after a fixed hold could reach a busy app with its release.
inline bool dragUp(Castora& app, const Display& display, int x, int y, const std::string& screen,
                   std::chrono::seconds limit = std::chrono::seconds(120)) {
  const std::string& disp = display.name();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::size_t before = app.lines().size();
    moveTo(disp, x, y);
    xdotool(disp, {"mousedown", "1"});
    if (app.waitFor("drag up to push", std::chrono::seconds(20), before)) {
      xdotool(disp, {"mousemove", "--sync", std::to_string(x), std::to_string(y - 10), "mousemove", "--sync",
                     std::to_string(x), std::to_string(y - 40), "mouseup", "1"});
      return app.waitFor("\"screen\":\"" + screen + "\"", std::chrono::seconds(120), before);
    }
    // Let go well away from the item, so that neither a tap nor a push follows.
    xdotool(disp, {"mousemove", "--sync", std::to_string(x), "560", "mouseup", "1"});
  }
  return false;
}

// Screenshots until one satisfies `done` or `limit` passes (a hang guard); the
// last one taken (width 0 when none could be). Each is also kept as `png` in
// `dir` when it names a file.
inline Shot shotUntil(const Display& display, const std::filesystem::path& dir,
                      const std::function<bool(const Shot&)>& done, std::chrono::seconds limit,
                      const std::string& png = {}) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Shot s;
  do {
    s = screenshot(display, dir, png);
  } while ((s.width == 0 || !done(s)) && std::chrono::steady_clock::now() < deadline);
  return s;
}

}  // namespace xwindow
