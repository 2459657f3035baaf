// The remote screen against the box simulator: what each touch puts on the
// wire, byte for byte where it matters.

#include "platform/foundation/LocalizedStrings.h"
#include "platform/ui/Gestures.h"
#include "tests/remote_screens/link/RemoteLinkFixture.h"

using boxnet::Key;
using namespace ui;

namespace {
// Matches simulator events that are requests of one command; value() falls back to an empty
// string, so events lacking "ev" or "cmd" never match.
bool isRequest(const nlohmann::json& e, const char* cmd) {
  return e.value("ev", "") == "request" && e.value("cmd", "") == cmd;
}
// The exact bytes of one key event: CRLF-ended header lines, "Content-Length:0" with no space and
// an empty body. For example, keyBytes("23", 1) ends in "Key-Code: 23\r\nAction:
// 1\r\nContent-Length:0\r\n\r\n". In these tests a tap gives action 0 and then action 1.
std::string keyBytes(const std::string& code, int action) {
  return "POST /zorvan-remote?cmd=key_event\r\nKey-Code: " + code + "\r\nAction: " + std::to_string(action) +
         "\r\nContent-Length:0\r\n\r\n";
}
}  // namespace

TEST_F(RemoteLinkTest, OneBoxIsConnectedOnFirstAppearanceAndEveryKeyClicksItsCode) {
  connect();
  EXPECT_EQ(static_cast<Label*>(find("stbTitle"))->text(), ZVRemoteClient::getInstance()->getConnectedDeviceName().value_or("?"));
  EXPECT_EQ(toasts->presented(), std::vector<std::string>{platform::localized("REMOTE_DEVICE_CONNECT_SUCCESS_MSG")});
  // The box's build id, asked on a global queue, is kept through the main loop.
  ASSERT_TRUE(until([&] { return remote->stbVersion().has_value(); }, 60));
  EXPECT_NE(remote->stbVersion()->find("build-42"), std::string::npos) << *remote->stbVersion();

  struct Case {
    const char* id;
    int code;
  } cases[] = {{"key.home", 3},       {"key.back", 4},          {"key.menu", 82},     {"key.prev", 90},
               {"key.play", 85},      {"key.next", 89},         {"key.digit1", 8},    {"key.digit0", 7},
               {"key.digit9", 16},    {"key.channelUp", 166},   {"key.channelDown", 167}};
  // Each case takes its own mark, so keys(2, mark) sees only this tap's pair; a repeat or a stray
  // key would shift the vector and fail the case.
  for (auto& c : cases) {
    auto mark = box->mark();
    ASSERT_TRUE(driver.tap(find(c.id))) << c.id;
    auto got = keys(2, mark);
    std::string code = std::to_string(c.code);
    EXPECT_EQ(got, (std::vector<Key>{{code, 0}, {code, 1}})) << c.id;
  }
  // The D-pad's OK, byte for byte.
  auto mark = box->mark();
  // The D-pad's centre; the later tests reach up and right by moving 100 points from this same
  // point.
  driver.tap(Point{160, 44 + 247});
  // Uses waitFor rather than keys() so that each event's raw text stays available for the byte
  // comparison.
  auto ok = box->waitFor(boxnet::isKey, 2, 60, [&] { step(); }, mark);
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_EQ(ok[0].value("text", ""), keyBytes("23", 0));
  EXPECT_EQ(ok[1].value("text", ""), keyBytes("23", 1));

  // Power vibrates twice, other keys once; the extra keys sit in their panel.
  const std::size_t vibrations = platform::SystemSound::count(platform::kSystemSoundVibrate);
  mark = box->mark();
  driver.tap(find("key.power"));
  EXPECT_EQ(keys(2, mark), (std::vector<Key>{{"26", 0}, {"26", 1}}));
  EXPECT_EQ(platform::SystemSound::count(platform::kSystemSoundVibrate) - vibrations, 2u);
  driver.tap(find("key.more"));
  // Gives the panel half a second of virtual time to open before its keys are tapped.
  driver.advance(0.5);
  mark = box->mark();
  // One mark for three taps: the six events must arrive in tap order, each down before its up.
  for (const char* id : {"key.search", "key.multiScreen", "key.toTv"}) driver.tap(find(id));
  EXPECT_EQ(keys(6, mark), (std::vector<Key>{{"84", 0}, {"84", 1}, {"220", 0}, {"220", 1}, {"170", 0}, {"170", 1}}));
  EXPECT_EQ(platform::SystemSound::count(platform::kSystemSoundVibrate) - vibrations, 5u);
}

TEST_F(RemoteLinkTest, HeldKeysRepeatOnTheirOwnClockAndLetGo) {
  connect();
  // Volume up held 0.3 s: key-downs at 0, 0.08, 0.16 and 0.24 s, one key-up.
  const std::size_t vibrations = platform::SystemSound::count(platform::kSystemSoundVibrate);
  auto mark = box->mark();
  Point vol = Driver::centerOf(find("key.volumeUp"));
  driver.touchDown(vol);
  driver.advance(0.3);
  driver.touchUp(vol);
  EXPECT_EQ(keys(5, mark), (std::vector<Key>{{"24", 0}, {"24", 0}, {"24", 0}, {"24", 0}, {"24", 1}}));
  // One vibration for each of the four key-downs and none for the key-up.
  EXPECT_EQ(platform::SystemSound::count(platform::kSystemSoundVibrate) - vibrations, 4u);
  // Volume down dragged off and cancelled still lets go.
  mark = box->mark();
  Point sub = Driver::centerOf(find("key.volumeDown"));
  driver.touchDown(sub);
  driver.advance(0.1);
  // Cancelled at 0.1 s, after the downs at 0 and 0.08 s, so two downs and the up make three
  // events.
  driver.touchCancel();
  driver.advance(0.5);
  EXPECT_EQ(keys(3, mark), (std::vector<Key>{{"25", 0}, {"25", 0}, {"25", 1}}));

  // D-pad up held 0.75 s: three key-downs from 0.5 s, then the click.
  mark = box->mark();
  // Held 0.75 s, this gives the down at touch and three repeats, then the up: five events.
  Point up{160, 44 + 247 - 100};
  driver.touchDown(up);
  driver.advance(0.75);
  driver.touchUp(up);
  EXPECT_EQ(keys(5, mark), (std::vector<Key>{{"19", 0}, {"19", 0}, {"19", 0}, {"19", 0}, {"19", 1}}));
}

TEST_F(RemoteLinkTest, PointerPadMovesAndClicksThroughTheModeSwitch) {
  connect();
  driver.tap(find("modeSwitchBtn"));
  driver.advance(0.5);
  EXPECT_FALSE(find("topLayer")->isHidden());
  driver.tap(find("mode.cursor"));
  driver.advance(0.5);
  EXPECT_EQ(remote->operateMode(), RemoteOperateModeCursor);
  EXPECT_TRUE(find("topLayer")->isHidden());

  auto mark = box->mark();
  driver.touchDown({100, 250});
  driver.touchMove({103, 250});
  driver.touchMove({103, 246});
  // The touch moves 3 points right and then 4 up. The box is expected to see 15 and -20, which is
  // five times each change; a drag must send no key.
  driver.touchUp({103, 246});
  auto moves = box->waitFor([](const nlohmann::json& e) { return isRequest(e, "mouse_event"); }, 2, 60,
                            [&] { step(); }, mark);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_NE(moves[0].value("text", "").find("15"), std::string::npos) << moves[0].dump();
  EXPECT_NE(moves[1].value("text", "").find("-20"), std::string::npos) << moves[1].dump();
  EXPECT_TRUE(box->events(boxnet::isKey, mark).empty()) << "a drag never clicks";

  mark = box->mark();
  // In cursor mode a tap becomes the pair KEY_MOUSE_TOUCH_DOWN and KEY_MOUSE_TOUCH_UP, not a D-pad
  // key.
  driver.tap(Point{160, 250});
  EXPECT_EQ(keys(2, mark), (std::vector<Key>{{"KEY_MOUSE_TOUCH_DOWN", 0}, {"KEY_MOUSE_TOUCH_UP", 1}}));
}

TEST_F(RemoteLinkTest, TheBoxAsksForTextAndTheTypedTextReachesItWhole) {
  connect();
  // The simulator pushes a start_edittext request to the phone's address. The input panel
  // appearing, with topLayer shown, is the sign that it arrived.
  box->command({{"cmd", "push"}, {"host", boxnet::kPhoneIp}, {"data", "POST /zorvan-remote?cmd=start_edittext\n\n"}});
  ASSERT_TRUE(until([&] { return !find("topLayer")->isHidden(); }, 60)) << "no input panel";
  auto* field = static_cast<TextField*>(find("inputTextField"));
  ASSERT_TRUE(field->isFirstResponder());
  auto mark = box->mark();
  driver.type("hi你");
  auto texts = box->waitFor([](const nlohmann::json& e) { return isRequest(e, "text_event"); }, 3, 60,
                            [&] { step(); }, mark);
  // There is one text_event for each typed character. In the body "text: hi你\n" the characters
  // "text: " count 6, "hi" 2, "你" 1 and the newline 1, which makes 10 UTF-16 units; in UTF-8 the
  // same body is 12 bytes.
  ASSERT_EQ(texts.size(), 3u);
  // The length counts UTF-16 units of the body; the body goes as UTF-8.
  EXPECT_EQ(texts[2].value("text", ""),
            "POST /zorvan-remote?cmd=text_event\r\nInput-Mode:override\r\nContent-Type:text/parameters\r\n"
            "Content-Length: 10\r\n\r\ntext: hi你\n");
  // The first request carries only the text typed so far.
  EXPECT_NE(texts[0].value("text", "").find("text: h\n"), std::string::npos);

  // A request while the user types leaves the typed text alone.
  box->command({{"cmd", "push"}, {"host", boxnet::kPhoneIp},
                {"data", "POST /zorvan-remote?cmd=app_control\nApp: zorvan.nuvaro.text\nType: open\nInfo: hello\n"
                         "Content-Length: 0\n"}});
  // Waits until the simulator reports the push sent. The 50 steps of 2 ms that follow give the
  // client 0.1 s of virtual time to handle it before the field is checked.
  box->waitFor([](const nlohmann::json& e) { return e.value("ev", "") == "pushed"; }, 1, 60, [&] { step(); });
  for (int i = 0; i < 50; ++i) step();
  EXPECT_EQ(field->text(), "hi你");
  // Return ends the input and closes the panel.
  driver.type("\n");
  EXPECT_TRUE(until([&] { return find("topLayer")->isHidden(); }, 60));
  EXPECT_FALSE(field->isFirstResponder());
}

TEST_F(RemoteLinkTest, ABoxThatGoesAwayMidHoldEndsTheRepeat) {
  connect();
  Point right{160 + 100, 44 + 247};
  auto held = box->mark();
  driver.touchDown(right);
  driver.advance(0.65);
  // Held 0.65 s, this gives the down at touch and one repeat from 0.5 s.
  EXPECT_EQ(keys(2, held), (std::vector<Key>{{"22", 0}, {"22", 0}}));
  auto mark = box->mark();
  box->command({{"cmd", "close_command"}});
  ASSERT_TRUE(until([&] { return remote->connectState() == RemoteConnectStateNone; }, 60)) << "disconnect not seen";
  EXPECT_FALSE(remote->keyViewController->isRepeating());
  EXPECT_TRUE(find("topLayer")->isHidden());
  EXPECT_EQ(static_cast<Label*>(find("stbTitle"))->text(), platform::localized("REMOTE_DEVICE_NOT_CONNECT_MSG"));
  // A second of virtual time in which a repeat timer still running would have fired several times.
  driver.advance(1.0);
  // The dead hold runs no connection rules every tenth of a second.
  EXPECT_FALSE(remote->deviceSheet() && remote->deviceSheet()->isShowing());
  driver.touchUp(right);
  // Nothing key-like reaches the box after the disconnect, not even the key-up of the touch that
  // ended there.
  EXPECT_TRUE(box->events(boxnet::isKey, mark).empty());
}
