/*
 * Checks the app's shared helpers against fixed tables: time text formatting and parsing, image
 * fitting and truncation, settings and device checks kept per AppContext, pinyin first letters and
 * sort keys, weak-reference arrays, and calls handed to the main thread. The settings test opens
 * an AppContext::Scope, so what it stores and the device checks it sets stay with that scope and
 * are dropped when it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/DLNA/Util/MainThreadPerform.h"
#include "Castora/DLNA/Util/PinyinUtils.h"
#include "Castora/DLNA/Util/Util.h"
#include "Castora/DLNA/Util/WeakObject.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/Thread.h"

// Long text is hours, minutes and seconds with two digits each; short text folds the hours into
// minutes. So 3725 s is 1 h 2 min 5 s, which gives "01:02:05" and 62 min 5 s, "62:05", and 6005 s
// gives "100:05".
TEST(Util, TimeTexts) {
  struct {
    std::uint32_t s;
    const char* longText;
    const char* shortText;
  } rows[] = {{3725, "01:02:05", "62:05"}, {0, "00:00:00", "00:00"}, {6005, "01:40:05", "100:05"},
              {359999, "99:59:59", "5999:59"}};
  for (auto& r : rows) {
    EXPECT_EQ(Util::secondsToLongTimeString(r.s), r.longText);
    EXPECT_EQ(Util::secondsToShortTimeString(r.s), r.shortText);
  }
  // Position and duration texts as renderers send them: hours of any width,
  // fractions (rygel writes "0:00:13.926"), and what broken ones send.
  struct {
    const char* text;
    std::uint32_t longSeconds;
    std::uint32_t shortSeconds;
  } parse[] = {{"1:02:03", 3723, 3723},
               {"01:02:03", 3723, 3723},
               {"01:02:03.500", 3723, 3723},
               {"0:00:13.926", 13, 13},
               {"0:00:59.999999999", 59, 59},
               {"00:03:25.9/10", 205, 205},
               {"10:00:00.5", 36000, 36000},
               {"123:04:05", 443045, 443045},
               {"1000:00:00", 3600000, 3600000},
               {"3:25", 205, 205},
               {"100:05", 6005, 6005},
               {"03:25.500", 205, 205},
               {"13", 13, 780},
               {"3", 3, 180},
               {" 1:02:03x", 3723, 3723},
               {"+0:00:07", 7, 7},
               {"-1:00:00", 0, 0},
               {"ab:cd:ef", 0, 0},
               {"NOT_IMPLEMENTED", 0, 0},
               {"", 0, 0},
               {"99999999999999999999:00:00", UINT32_MAX, UINT32_MAX}};
  // Each row is fed to both parsers. A lone number reads as seconds in the long parser and as
  // minutes in the short one (13 gives 13 and 780). Negative or non-numeric text reads as 0,
  // fractions are dropped rather than rounded (59.999999999 gives 59), and an hour field too large
  // for 32 bits saturates to UINT32_MAX.
  for (auto& p : parse) {
    EXPECT_EQ(Util::longTimeStringToSeconds(p.text), p.longSeconds) << p.text;
    EXPECT_EQ(Util::shortTimeStringToSeconds(p.text), p.shortSeconds) << p.text;
  }
  // Every second of a long song reads back, past the tenth.
  for (std::uint32_t s = 0; s < 4000; s += 7) {
    // Appending ".926" checks that the fraction is truncated, so every seventh second below 4000
    // must come back unchanged.
    EXPECT_EQ(Util::longTimeStringToSeconds(Util::secondsToLongTimeString(s) + ".926"), s);
    EXPECT_EQ(Util::shortTimeStringToSeconds(Util::secondsToShortTimeString(s)), s);
  }
}

TEST(Util, ImageFitAndSubString) {
  // The image is scaled to fit the bounds and keeps its aspect. 2000×1000 is limited by width
  // (320/2000 = 0.16), which gives 320×160; 100×400 is limited by height (480/400 = 1.2), which
  // gives 120×480.
  EXPECT_EQ(Util::getImageSize(CGSize{2000, 1000}, {320, 480}), (CGSize{320, 160}));
  // A zero dimension, or no size at all, falls back to the whole bounds.
  EXPECT_EQ(Util::getImageSize(CGSize{0, 1000}, {320, 480}), (CGSize{320, 480}));
  EXPECT_EQ(Util::getImageSize(std::nullopt, {320, 480}), (CGSize{320, 480}));
  EXPECT_EQ(Util::getImageSize(CGSize{100, 400}, {320, 480}), (CGSize{120, 480}));
  EXPECT_EQ(Util::getFullScreenSize(), (CGSize{320, 480}));
  // The limit counts characters, not bytes. A text exactly at the limit comes back with no
  // ellipsis, and the CJK characters are kept whole.
  EXPECT_EQ(Util::getSubString("abc", 3), "abc");
  EXPECT_EQ(Util::getSubString("abcd", 3), "abc...");
  EXPECT_EQ(Util::getSubString("我的音乐", 2), "我的...");
  // The emoji takes two UTF-16 units, so with room for only one after "a" it is dropped as a
  // whole.
  EXPECT_EQ(Util::getSubString("a\xF0\x9F\x8E\xB5z", 2), "a...");  // a pair is never split
}

TEST(GlobalVariable, SettingsAndDeviceChecks) {
  platform::AppContext::Scope context;  // device checks of the test's own
  EXPECT_FALSE(GlobalVariable::getShakeSwitch());
  GlobalVariable::setShakeSwitchON(true);
  EXPECT_TRUE(GlobalVariable::getShakeSwitch());
  EXPECT_TRUE(platform::UserDefaults::standard().hasKey("shakeSwicthOn"));

  // isFirstused reports true once for a key, then stores "no" under it so later calls report
  // false; an empty key reports false.
  EXPECT_TRUE(GlobalVariable::isFirstused("FirstSeePicture"));
  EXPECT_FALSE(GlobalVariable::isFirstused("FirstSeePicture"));
  EXPECT_EQ(platform::UserDefaults::standard().string("FirstSeePicture").value_or(""), "no");
  EXPECT_FALSE(GlobalVariable::isFirstused(""));

  EXPECT_FALSE(GlobalVariable::isIphone5Device());
  // With no height provider installed the check sets the flag; a provider returning 480 clears it
  // on the next check.
  GlobalVariable::checkDeviceType();  // no screen
  EXPECT_TRUE(GlobalVariable::isIphone5Device());
  GlobalVariable::setMainScreenHeightProvider([] { return std::optional<double>(480); });
  GlobalVariable::checkDeviceType();
  EXPECT_FALSE(GlobalVariable::isIphone5Device());
  GlobalVariable::setCurrentDeviceId(7);
  EXPECT_EQ(GlobalVariable::currentDeviceId(), 7u);
  {
    // A nested Scope starts from default checks and device id 0.
    platform::AppContext::Scope fresh;
    EXPECT_FALSE(GlobalVariable::isIphone5Device());
    EXPECT_EQ(GlobalVariable::currentDeviceId(), 0u);
  }
  EXPECT_EQ(GlobalVariable::currentDeviceId(), 7u) << "the outer context's checks come back";
}

TEST(Pinyin, FirstLettersCoverTheWholeRange) {
  // The table holds 20902 letters plus its terminating zero, one for each unit from 0x4E00 upward,
  // and each entry must be a lowercase letter other than i, u or v.
  ASSERT_EQ(sizeof(firstLetterArray) - 1, 20902u);
  for (std::size_t i = 0; i < 20902; ++i) {
    char c = firstLetterArray[i];
    ASSERT_TRUE(c >= 'a' && c <= 'z' && c != 'i' && c != 'u' && c != 'v') << std::hex << 0x4E00 + i;
  }
  struct {
    char16_t unit;
    char letter;
  } rows[] = {{u'一', 'y'}, {u'中', 'z'}, {u'国', 'g'}, {u'阿', 'a'}, {u'北', 'b'}, {u'京', 'j'},
              {u'张', 'z'}, {u'李', 'l'}, {u'王', 'w'}, {u'刘', 'l'}, {u'陈', 'c'}, {u'欧', 'o'},
              {u'鹅', 'e'}, {u'发', 'f'}, {u'龥', 'y'}, {u'Z', 'Z'},  {u'7', '7'}};
  for (auto& r : rows) EXPECT_EQ(pinyinFirstLetter(r.unit), r.letter) << static_cast<int>(r.unit);
  // Units outside the table come back as their low byte. ASCII such as 'Z' and '7' passes through,
  // while 0x9FA6 just past the table and 0x4DFF just before it give 0xA6 and 0xFF.
  EXPECT_EQ(pinyinFirstLetter(0x9FA6), static_cast<char>(0xA6));
  EXPECT_EQ(pinyinFirstLetter(0x4DFF), static_cast<char>(0xFF));
}

TEST(Pinyin, SortKeysGroupNamesByFirstLetters) {
  // Each character is preceded by its first letter, so ASCII letters appear doubled and "中国"
  // becomes "z中g国"; a character with no letter keeps no prefix.
  EXPECT_EQ(PinyinUtils::getPinyinSortKey(""), "");
  EXPECT_EQ(PinyinUtils::getPinyinSortKey("abc"), "aabbcc");
  EXPECT_EQ(PinyinUtils::getPinyinSortKey("中国"), "z中g国");
  EXPECT_EQ(PinyinUtils::getPinyinSortKey("é"), "é");  // low byte 0xE9: no letter
  // Keys compare as bytes, so "Bob", whose key starts with an uppercase "B", sorts before every
  // name keyed by a lowercase letter.
  std::vector<std::string> names = {"张三", "阿明", "Bob", "北京", "李四"};
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return PinyinUtils::getPinyinSortKey(a) < PinyinUtils::getPinyinSortKey(b);
  });
  EXPECT_EQ(names, (std::vector<std::string>{"Bob", "阿明", "北京", "李四", "张三"}));
}

TEST(WeakObject, RemoveDropsTheObjectAndTheGoneEqualityAndHash) {
  auto a = std::make_shared<int>(1), b = std::make_shared<int>(2);
  WeakObjectArray<int> arr;
  addWeakObject(arr, a);
  addWeakObject(arr, b);
  {
    auto gone = std::make_shared<int>(3);
    addWeakObject(arr, gone);
  }
  // After b is removed only a is left, so the entry whose object expired is gone too.
  removeWeakObject(arr, b.get());
  ASSERT_EQ(arr.size(), 1u);
  EXPECT_EQ(arr[0].weakObj(), a);

  WeakObject<int> wa(a), wa2(a), wb(b), dead;
  EXPECT_TRUE(wa.isEqual(wa2));
  EXPECT_FALSE(wa.isEqual(wb));
  // An empty WeakObject is not equal even to itself and hashes to 0, while two wrappers of the
  // same object are equal and hash alike.
  EXPECT_FALSE(dead.isEqual(dead));
  EXPECT_EQ(dead.hash(), 0u);
  EXPECT_EQ(wa.hash(), wa2.hash());
}

namespace {
// Records each delivered value with its worker type, and whether the latest delivery ran on the
// main thread.
struct SyncReceiver {
  std::vector<std::string> got;
  bool onMain = false;
  void receiveChangedValue(std::string value, int workerType) {
    got.push_back(value + "/" + std::to_string(workerType));
    onMain = platform::RunLoop::isMainThread();
  }
};
}  // namespace

TEST(MainThreadPerform, RunsOnMainAndWaitsWhenAsked) {
  auto r = std::make_shared<SyncReceiver>();
  platform::Thread t("position-worker", [r] {
    // This call passes true, so the worker blocks until main has run it; the next passes false and
    // only queues, so it stays pending after the join until the main loop is drained.
    performSelectorOnMainThread(r, &SyncReceiver::receiveChangedValue, std::string("PLAYING"), 1, true);
    performSelectorOnMainThread(r, &SyncReceiver::receiveChangedValue, std::string("00:01:02"), 2, false);
  });
  t.join();  // the waiting call is served while main joins
  EXPECT_EQ(r->got, (std::vector<std::string>{"PLAYING/1"}));
  platform::RunLoop::main().runUntilIdle();
  EXPECT_EQ(r->got, (std::vector<std::string>{"PLAYING/1", "00:01:02/2"}));
  EXPECT_TRUE(r->onMain);
}
