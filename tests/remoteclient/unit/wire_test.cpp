// The bytes of every request form and the pieces they are built from.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

#include "Common/Util/RemoteCommandRequest.h"
#include "Common/Util/RemoteXmlRequest.h"
#include "Common/Util/ZVSensorPacket.h"
#include "Common/Util/ZVText.h"

// Exact strings pin each form's line endings and header spacing. key_event and reverse_channel
// write "Content-Length:0" with no space, mouse events add one, and heartbeat and text_event use
// bare LF. The virtual text event declares 12 because its body "text: open\r\n" is 10 characters
// plus CRLF.
TEST(Wire, HeaderFormsAreExact) {
  EXPECT_EQ(RemoteCommandRequest::keyEvent("23", 0),
            "POST /zorvan-remote?cmd=key_event\r\nKey-Code: 23\r\nAction: 0\r\nContent-Length:0\r\n\r\n");
  EXPECT_EQ(RemoteCommandRequest::keyEvent("23", 0).size(), 80u);
  EXPECT_EQ(RemoteCommandRequest::reverseChannel("10.0.0.5", 8080),
            "POST /zorvan-remote?cmd=reverse_channel\r\nIp: 10.0.0.5\r\nPort: 8080\r\nContent-Length:0\r\n\r\n");
  EXPECT_EQ(RemoteCommandRequest::mouseEvent(-7, 12),
            "POST /zorvan-remote?cmd=mouse_event\r\nX-Axis: -7\r\nY-Axis: 12\r\nAction: 2\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(RemoteCommandRequest::absMouseEvent(1, 2, 1),
            "POST /zorvan-remote?cmd=abs_mouse_event\r\nX-Abs-Axis: 1\r\nY-Abs-Axis: 2\r\nAction: 1\r\n"
            "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(RemoteCommandRequest::heartbeat(0), "POST /zorvan-remote?cmd=heartbeat\nLive-Time: 0\nContent-Length: 0\n\n");
  EXPECT_EQ(RemoteCommandRequest::virtualTextEvent(true),
            "POST /zorvan-remote?cmd=text_event\nInput-Mode: virtual\nContent-Type: text/parameters\n"
            "Content-Length: 12\n\ntext: open\r\n");
}

// Content-Length counts UTF-16 units, while the body is UTF-8 with 7 bytes of framing. For
// example, "中" is 3 bytes and 1 unit, giving 10 body bytes and a declared 8. "😀" is 4 bytes and 2
// units, giving 11 and 9.
TEST(Wire, TextEventCountsUtf16Units) {
  struct Case {
    const char* text;
    int declared;
    size_t bodyBytes;
  } cases[] = {{"abc", 10, 10}, {"中", 8, 10}, {"😀", 9, 11}, {"", 7, 7}};
  for (const auto& c : cases) {
    std::string req = RemoteCommandRequest::textEvent("override", c.text);
    // The +4 keeps the blank line in the head, so the rest of the string is exactly the body.
    std::string head = req.substr(0, req.find("\r\n\r\n") + 4);
    EXPECT_NE(head.find("Input-Mode:override\r\n"), std::string::npos);
    EXPECT_NE(head.find("Content-Length: " + std::to_string(c.declared) + "\r\n"), std::string::npos) << c.text;
    EXPECT_EQ(req.size() - head.size(), c.bodyBytes) << c.text;
  }
}

// CR and LF are removed from header values rather than ending the line. "23\r\nEvil: 1" becomes
// "23Evil: 1" on the Key-Code line, and the Type "undefine\n\n" shrinks to "undefine".
TEST(Wire, HeaderValuesNeverEndTheLine) {
  EXPECT_EQ(RemoteCommandRequest::keyEvent("23\r\nEvil: 1", 0),
            "POST /zorvan-remote?cmd=key_event\r\nKey-Code: 23Evil: 1\r\nAction: 0\r\nContent-Length:0\r\n\r\n");
  EXPECT_EQ(RemoteCommandRequest::appControl("a\n", "t\r", "x\ny"),
            "POST /zorvan-remote?cmd=app_control\nApp:a\nType:t\nInfo:xy\nContent-Length:0\n\n");
  EXPECT_EQ(RemoteQueryRequest::appInfo("zorvan.nuvaro.build_id", "undefine\n\n"),
            "GET /zorvan-remote?cmd=app_info\nApp:zorvan.nuvaro.build_id\nType:undefine\nContent-Length:0\n\n");
  // The text body may hold line breaks the user typed; only headers are cleaned.
  EXPECT_NE(RemoteCommandRequest::textEvent("insert", "a\nb").find("text: a\nb\n"), std::string::npos);
}

// In text, <, > and & become entities while a double quote is kept. A "]]>" inside the URL is
// split across two CDATA sections, so the first section does not close early.
TEST(Wire, XmlFrameSequenceAndEscaping) {
  std::string key = RemoteXmlRequest::keyEvent("23", 0, 1);
  EXPECT_EQ(key,
            "POST /zorvan-remote\nContent-Length: 150\n\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<request>\n"
            "<cmd>KeyEvent</cmd>\n<param>\n<keycode>23</keycode>\n<action>0</action>\n</param><seq>1</seq>\n"
            "</request>\n");
  std::string text = RemoteXmlRequest::textEvent("<b>&\"", "insert", 9);
  EXPECT_NE(text.find("<text>&lt;b&gt;&amp;\"</text>"), std::string::npos);
  std::string sync = RemoteXmlRequest::syncToScreen("http://h/a]]>b", "MediaPlayer", 0, "s<1>", 3);
  EXPECT_NE(sync.find("<url><![CDATA[http://h/a]]]]><![CDATA[>b]]></url>"), std::string::npos);
  EXPECT_NE(sync.find("<sessionId>s&lt;1&gt;</sessionId>"), std::string::npos);
  // Content-Length counts UTF-16 units of the document.
  std::string cn = RemoteXmlRequest::textEvent("中", "insert", 1);
  // The document follows the first blank line. "中" takes 3 bytes but one UTF-16 unit, so the
  // declared length is the byte size minus 2.
  std::string doc = cn.substr(cn.find("\n\n") + 2);
  EXPECT_NE(cn.find("Content-Length: " + std::to_string(doc.size() - 2) + "\n"), std::string::npos);
}

// Four threads each take 500 numbers. 2000 distinct values lying between first+1 and first+2000
// can only be that whole range, so every call advances one shared counter by exactly one.
TEST(Wire, SequenceIsProcessWideAndNeverCollides) {
  int first = RemoteXmlRequest::nextSequence();
  std::vector<std::thread> threads;
  std::vector<std::vector<int>> taken(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) taken[t].push_back(RemoteXmlRequest::nextSequence());
    });
  for (auto& t : threads) t.join();
  std::set<int> all;
  for (auto& v : taken) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), 2000u);
  EXPECT_EQ(*all.begin(), first + 1);
  EXPECT_EQ(*all.rbegin(), first + 2000);
}

// Each version string is checked against whether it counts as old. A null pointer is never old.
TEST(Wire, OldVersions) {
  struct {
    const char* version;
    bool old;
  } cases[] = {{"2012", true}, {"2012.06.1", true}, {"1.2", true}, {"1.2.3", true},
               {"12.1", false}, {"1.3", false}, {"", false}, {"3.0", false}};
  for (auto& c : cases) {
    std::string v = c.version;
    EXPECT_EQ(zvIsOldVersion(&v), c.old) << v;
  }
  EXPECT_FALSE(zvIsOldVersion(nullptr));
}

// The value runs from after the key to the end of the reply and keeps any trailing space. The key
// may sit mid-string. A key that appears twice or not at all gives nullopt, and a key at the very
// end gives an empty string.
TEST(Wire, QueryReplies) {
  EXPECT_EQ(RemoteQueryRequest::replyValue("text:hello ", "text:"), "hello ");
  EXPECT_EQ(RemoteQueryRequest::replyValue("xx info:b1", "info:"), "b1");
  EXPECT_EQ(RemoteQueryRequest::replyValue("text:a text:b", "text:"), std::nullopt);
  EXPECT_EQ(RemoteQueryRequest::replyValue("nothing", "text:"), std::nullopt);
  EXPECT_EQ(RemoteQueryRequest::replyValue("volume:", "volume:"), "");
}

TEST(Wire, SensorPacket) {
  auto p = zvproto::buildSensorPacket(1.0f, -0.5f, 0.0f, 0);
  const uint8_t want[20] = {0, 0, 0, 122, 0, 0, 0, 0, 0, 0, 2, 0xD0, 0xFF, 0xFF, 0xFE, 0x98, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.end()), std::vector<uint8_t>(want, want + 20));
  // Truncated toward zero, clamped rather than overflowing.
  EXPECT_EQ(zvproto::sensorAxis(-0.001f), 0);
  EXPECT_EQ(zvproto::sensorAxis(1e30f), INT32_MAX);
  EXPECT_EQ(zvproto::sensorAxis(-1e30f), INT32_MIN);
  // NaN has no integer value and comes out as 0.
  EXPECT_EQ(zvproto::sensorAxis(std::nanf("")), 0);
}

// Leading spaces and tabs are skipped and one sign is accepted. Digits are read up to the first
// non-digit, and no digits gives 0. Values beyond 32 bits clamp to the nearest limit, while the
// exact limits pass unchanged.
TEST(Text, IntegersSaturate) {
  struct {
    const char* in;
    int32_t out;
  } cases[] = {{"  42abc", 42}, {"-7", -7}, {"+3", 3}, {"x1", 0}, {"", 0}, {"99999999999", INT32_MAX},
               {"-99999999999", INT32_MIN}, {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}, {" \t 8", 8}};
  for (auto& c : cases) EXPECT_EQ(zvtext::parseIntSaturating(c.in), c.out) << c.in;
}

// An address needs exactly four dot-separated parts, each 0–255, with no leading zero, sign, empty
// part, or trailing space or newline.
TEST(Text, DottedIPv4) {
  for (const char* good : {"10.0.0.1", "255.255.255.255", "0.0.0.0", "192.168.1.20"})
    EXPECT_TRUE(zvtext::isDottedIPv4(good)) << good;
  for (const char* bad : {"", "10.0.0", "10.0.0.1.2", "256.1.1.1", "01.2.3.4", "1.2.3.4 ", "a.b.c.d", "1..2.3",
                          "10.0.0.1\n", "1.2.3.-4"})
    EXPECT_FALSE(zvtext::isDottedIPv4(bad)) << bad;
}
