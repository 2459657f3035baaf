// castora in its window on a virtual X server, with the box simulator in a
// network namespace of its own, driven with xdotool as a person would: the
// remote's keys, its text dialog (opened by the box while the window has no
// keyboard focus, and right after the connection's toast), the pointer pad
// and the game pad reach the box; Escape leaves the dialog, then the game
// screen, then the remote; pressing the menu's coming-soon toast and dragging
// is harmless; the window's close button ends the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/remote_screens/link/BoxNet.h"
#include "tests/remote_screens/window/XSession.h"
#include "tests/support/wait.h"
#include "tests/support/window_app.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// A box request in one line: "key_event 23 down", "text_event override \"hi\"",
// "mouse_event 15 0"; empty for anything else.
std::string describe(const json& e) {
  if (e.value("ev", "") != "request") return "";
  std::string cmd = e.value("cmd", ""), text = e.value("text", "");
  auto header = [&](const char* name) {
    std::smatch m;
    std::regex re(std::string("(^|\\n)") + name + ": *([^\\r\\n]*)");
    return std::regex_search(text, m, re) ? m[2].str() : std::string();
  };
  if (cmd == "key_event") {
    std::string a = header("Action");
    return "key_event " + header("Key-Code") + (a == "0" ? " down" : a == "1" ? " up" : " " + a);
  }
  if (cmd == "text_event") {
    auto at = text.find("\r\n\r\n");
    std::string body = at == std::string::npos ? "" : text.substr(at + 4);
    if (body.rfind("text: ", 0) == 0) body = body.substr(6);
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    return "text_event " + header("Input-Mode") + " \"" + body + "\"";
  }
  if (cmd == "mouse_event") return "mouse_event " + header("X-Axis") + " " + header("Y-Axis");
  return "";
}

class RemoteWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xwindow::toolsPresent()) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
    dir = std::filesystem::temp_directory_path() / ("remote-window-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    // A second start: no help guide.
    ASSERT_TRUE(xwindow::secondStart(dir));
    box = std::make_unique<boxnet::BoxSim>(std::vector<std::string>{"--name", "Living-room box"});
    ASSERT_TRUE(box->ready()) << "the box simulator did not start";
    x = std::make_unique<xwindow::Display>(731);
    ASSERT_TRUE(x->started()) << "the virtual X server did not start";
    screen = std::make_unique<xsession::Screen>(x->name());
  }
  void TearDown() override {
    app.reset();
    screen.reset();
    x.reset();
    box.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void start() {
    app = std::make_unique<xwindow::Castora>(xwindow::castoraBinary(), *x, dir, "02:00:00:00:00:31",
                                              std::vector<std::string>{"--ip", boxnet::kPhoneIp});
    ASSERT_TRUE(xwindow::windowShown(*x, *app));
    ASSERT_TRUE(app->waitFor("\"event\":\"stack_started\"", 120s)) << app->lines();
  }

  void click(int px, int py) { xwindow::click(x->name(), px, py); }
  void xdo(const std::vector<std::string>& args) { xwindow::xdotool(x->name(), args); }

  // Everything the box saw, one event a line, for a failure's message.
  std::string boxEvents() {
    std::string s;
    for (auto& e : box->events([](const json&) { return true; })) s += e.dump() + "\n";
    return s;
  }
  // The box's requests from `since` on, one line each.
  std::vector<std::string> boxLines(std::size_t since) {
    std::vector<std::string> out;
    for (auto& e : box->events([](const json& e) { return !describe(e).empty(); }, since)) out.push_back(describe(e));
    return out;
  }
  std::string all(std::size_t since) {
    std::string s;
    for (auto& l : boxLines(since)) s += l + "\n";
    return s;
  }
  // Waits until the box took `line` (from `since` on).
  bool boxGot(const std::string& line, std::size_t since, std::chrono::seconds limit = 60s) {
    auto got = box->waitFor([&](const json& e) { return describe(e) == line; }, 1, static_cast<double>(limit.count()),
                            nullptr, since);
    return !got.empty();
  }
  // Waits until the screen's pixel at (px, py) answers `want` (a hang guard).
  bool pixelBecomes(int px, int py, const std::function<bool(std::uint32_t)>& want, std::chrono::seconds limit = 60s) {
    return testsupport::WaitUntil(
        [&] {
          auto p = screen->grab(px, py, 1, 1);
          return !p.empty() && want(p[0]);
        },
        limit, 20ms);
  }
  // Waits until at least a tenth of the rectangle differs from `before`.
  bool regionChanges(int rx, int ry, int w, int h, const std::vector<std::uint32_t>& before,
                     std::chrono::seconds limit = 60s) {
    return testsupport::WaitUntil(
        [&] {
          auto now = screen->grab(rx, ry, w, h);
          std::size_t differ = 0;
          for (std::size_t i = 0; i < now.size() && i < before.size(); ++i) differ += now[i] != before[i];
          return differ * 10 >= before.size();
        },
        limit, 20ms);
  }
  // Waits until the rectangle shows the same picture twice 60 ms apart: an
  // animation under way there has ended. (Not WaitUntil: the pause between
  // the two pictures is what is measured, so the first look comes after it.)
  bool settles(int rx, int ry, int w, int h, std::chrono::seconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto last = screen->grab(rx, ry, w, h);
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(60ms);
      auto now = screen->grab(rx, ry, w, h);
      if (!now.empty() && now == last) return true;
      last = std::move(now);
    }
    return false;
  }
  static int brightness(std::uint32_t p) { return static_cast<int>(((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255)) / 3; }
  // The text dialog's light panel over the dark remote (its top left corner).
  bool dialogShown(bool shown) {
    return pixelBecomes(20, 80, [&](std::uint32_t p) { return (brightness(p) > 200) == shown; });
  }
  // No overlay over the remote: the bar's menu icon shows sharp and bright.
  bool remoteClear() {
    return pixelBecomes(21, 21, [](std::uint32_t p) { return brightness(p) > 200; }) && settles(0, 0, 320, 568);
  }
  // The mode switch has come down: its game button (never the marked one)
  // shows white.
  bool modesShown(std::chrono::seconds limit = 60s) {
    return testsupport::WaitUntil(
               [&] {
                 auto px = screen->grab(122, 28, 40, 24);
                 return std::any_of(px.begin(), px.end(), [](std::uint32_t p) { return brightness(p) > 220; });
               },
               limit, 20ms) &&
           settles(0, 0, 320, 130);
  }
  // A click into a window without the keyboard gives it the keyboard (as a
  // window manager would); keys typed before the X server has moved the
  // focus are lost there, as a person's would be.
  bool focused() {
    return testsupport::WaitUntil([&] { return xsession::focusedTitle(x->name()) == "castora"; }, 60s, 10ms);
  }
  void askForText() {
    box->command({{"cmd", "push"},
                  {"host", boxnet::kPhoneIp},
                  {"new", true},
                  {"data", "POST /zorvan-remote?cmd=start_edittext\n\n"}});
  }
  // The text events from `since` on grow one typed letter at a time, each the
  // whole field, and end with `word`.
  void expectTyped(const std::string& word, std::size_t since) {
    ASSERT_TRUE(boxGot("text_event override \"" + word + "\"", since)) << all(since) << app->lines();
    std::vector<std::string> texts;
    for (auto& l : boxLines(since))
      if (l.rfind("text_event ", 0) == 0) texts.push_back(l);
    ASSERT_EQ(texts.size(), word.size()) << all(since);
    for (std::size_t i = 0; i < texts.size(); ++i)
      EXPECT_EQ(texts[i], "text_event override \"" + word.substr(0, i + 1) + "\"") << all(since);
  }
  void expectClick(const std::string& code, std::size_t since) {
    EXPECT_TRUE(boxGot("key_event " + code + " up", since)) << all(since) << app->lines();
    auto lines = boxLines(since);
    auto down = std::find(lines.begin(), lines.end(), "key_event " + code + " down");
    auto up = std::find(lines.begin(), lines.end(), "key_event " + code + " up");
    EXPECT_TRUE(down < up) << all(since);
  }

  std::filesystem::path dir;
  std::unique_ptr<boxnet::BoxSim> box;
  std::unique_ptr<xwindow::Display> x;
  std::unique_ptr<xsession::Screen> screen;
  std::unique_ptr<xwindow::Castora> app;
};

TEST_F(RemoteWindow, KeysTextAndPadsReachTheBoxEscapeGoesBackAndTheCloseButtonQuits) {
  start();
  auto titles = xsession::windowTitles(x->name());
  EXPECT_NE(std::find(titles.begin(), titles.end(), "castora"), titles.end());

  // The box has heard the phone's search and answered it before the remote
  // opens: on its first appearance the remote looks for boxes for a second
  // only, which a loaded machine's start can take up before the answer is in.
  ASSERT_FALSE(box->waitFor([](const json& e) { return e.value("ev", "") == "query" && e.value("exact", false); }, 1,
                            120, nullptr)
                   .empty())
      << app->lines();

  // The remote from the menu while the window has no keyboard focus; then the
  // focus goes away again, as to another program.
  ASSERT_TRUE(xsession::dropFocus(x->name()));
  std::size_t mark = app->lines().size();
  click(130, 205);
  ASSERT_TRUE(app->waitFor("\"open\":true,\"screen\":\"ZVBlackRemoteViewController\"", 120s, mark)) << app->lines();
  ASSERT_TRUE(xsession::dropFocus(x->name()));
  // Connected on its first appearance: the box has the channel back to the phone.
  ASSERT_FALSE(box->waitFor([](const json& e) { return e.value("cmd", "") == "reverse_channel"; }, 1, 60, nullptr)
                   .empty())
      << app->lines() << boxEvents();

  // The box asks for text at once, while the connection's toast is still up
  // and the window has no focus; a click into the field and the typed word
  // arrive whole, one field text per letter.
  std::size_t b = box->mark();
  askForText();
  ASSERT_TRUE(dialogShown(true)) << app->lines();
  click(116, 144);
  ASSERT_TRUE(focused());
  xdo({"type", "--delay", "40", "hello box"});
  expectTyped("hello box", b);
  // Escape leaves the dialog; what is typed then goes nowhere, and the D-pad
  // under it answers again.
  xdo({"key", "Escape"});
  ASSERT_TRUE(dialogShown(false));
  ASSERT_TRUE(remoteClear());
  b = box->mark();
  xdo({"type", "x"});
  click(160, 292);
  expectClick("23", b);
  for (auto& l : boxLines(b)) EXPECT_EQ(l.rfind("text_event", 0), std::string::npos) << all(b);

  // Return ends the edit and closes the dialog too.
  b = box->mark();
  askForText();
  ASSERT_TRUE(dialogShown(true));
  click(116, 144);
  xdo({"type", "--delay", "40", "ok"});
  expectTyped("ok", b);
  xdo({"key", "Return"});
  ASSERT_TRUE(dialogShown(false));
  ASSERT_TRUE(remoteClear());

  // Home, then the pointer pad: a drag moves, a tap clicks.
  b = box->mark();
  click(98, 70);
  expectClick("3", b);
  click(291, 22);  // the mode switch slides down
  ASSERT_TRUE(modesShown());
  click(260, 66);
  ASSERT_TRUE(remoteClear());
  b = box->mark();
  xdo({"mousemove", "--sync", "160", "250", "mousedown", "1", "mousemove", "--sync", "170", "252", "mousemove",
       "--sync", "190", "256", "mouseup", "1"});
  // One move a motion: 5 box units a point.
  auto moves = box->waitFor([](const json& e) { return describe(e).rfind("mouse_event ", 0) == 0; }, 2, 60, nullptr, b);
  ASSERT_EQ(moves.size(), 2u) << all(b);
  EXPECT_EQ(describe(moves[0]), "mouse_event 50 10");
  EXPECT_EQ(describe(moves[1]), "mouse_event 100 20");
  b = box->mark();
  click(160, 250);
  ASSERT_TRUE(boxGot("key_event KEY_MOUSE_TOUCH_UP up", b)) << all(b);
  EXPECT_EQ(boxLines(b), (std::vector<std::string>{"key_event KEY_MOUSE_TOUCH_DOWN down",
                                                   "key_event KEY_MOUSE_TOUCH_UP up"}));

  // The game screen: its A button reaches the box; Escape comes back.
  click(291, 22);
  ASSERT_TRUE(modesShown());
  mark = app->lines().size();
  click(160, 66);
  ASSERT_TRUE(app->waitFor("\"screen\":\"ZVGameModelViewController\"", 120s, mark)) << app->lines();
  b = box->mark();
  click(85, 460);
  expectClick("96", b);
  mark = app->lines().size();
  xdo({"key", "Escape"});
  ASSERT_TRUE(app->waitFor("\"screen\":\"CastoraMainViewController\"", 120s, mark)) << app->lines().substr(mark);
  // Escape on the remote closes the panel over the menu.
  mark = app->lines().size();
  xdo({"key", "Escape"});
  ASSERT_TRUE(app->waitFor("\"open\":false", 120s, mark)) << app->lines().substr(mark);

  // The coming-soon toast of the menu's video row, pressed and dragged down.
  auto band = screen->grab(0, 0, 320, 50);
  click(130, 420);
  ASSERT_TRUE(regionChanges(0, 0, 320, 50, band)) << "no toast";
  xdo({"mousemove", "--sync", "160", "25", "mousedown", "1", "mousemove", "--sync", "160", "60", "mousemove",
       "--sync", "160", "200", "mousemove", "--sync", "170", "300", "mouseup", "1"});

  // The window's close button ends the run cleanly (a sanitizer report
  // above would have ended it otherwise).
  ASSERT_TRUE(xsession::closeWindow(x->name(), "castora"));
  ASSERT_TRUE(app->waitFor("\"event\":\"exit\"", 120s)) << app->lines();
  EXPECT_NE(app->lines().find("\"code\":0,\"event\":\"exit\""), std::string::npos) << app->lines();
  EXPECT_EQ(app->lines().find("ERROR: AddressSanitizer"), std::string::npos) << app->lines();
  EXPECT_EQ(app->lines().find("runtime error"), std::string::npos) << app->lines();
}

}  // namespace
