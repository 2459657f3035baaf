// The stack bridge: its callback functions as the stack calls them, their
// registration, and the stack's start, rename and stop.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "../upnp/engine_test_support.h"
#include "Castora/DLNA/DLNAUniSwitch/ApplicationQueue.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNAApiCommon.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNAApiPlayControl.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackCommon.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackDiscovery.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackPlayControl.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNAStringConvert.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNAUniSwitch.h"
#include "bridge_support.h"
#include "dlna/common/dlna_config.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "platform/foundation/AppPaths.h"
#include "platform/runtime/AppContext.h"

using namespace bridgetest;

namespace {

// The function-local static keeps one list for the whole test run, and nothing clears it. The
// order check below therefore holds only while nothing else registers through these recorders, and
// in the shown code only RegistersEverySlotInItsOrder does.
std::vector<std::string>& Registered() {
  static std::vector<std::string> r;
  return r;
}
// Each recorder appends its table kind and the slot number it was handed, then returns 0 to report
// the registration as accepted.
DlnaRetCode RecDmc(int slot, void*) { Registered().push_back("controller " + std::to_string(slot)); return 0; }
DlnaRetCode RecDmr(int slot, void*) { Registered().push_back("renderer " + std::to_string(slot)); return 0; }
DlnaRetCode RecDms(int slot, void*) { Registered().push_back("media server " + std::to_string(slot)); return 0; }
DlnaRetCode RecSys(int slot, void*) { Registered().push_back("system " + std::to_string(slot)); return 0; }

TEST(StackBridge, RegistersEverySlotInItsOrder) {
  DLNARegisterAllCallbacks({&RecDmc, &RecDmr, &RecDms, &RecSys});
  // The list pins the exact sequence the bridge registers in, including its repeats; for example,
  // "renderer 0" appears twice. Reordering any registration, or dropping one, breaks the test.
  const std::vector<std::string> expected = {
      "controller 0", "controller 1", "renderer 0", "controller 3", "controller 4",
      "controller 2", "renderer 0", "renderer 1", "renderer 2", "renderer 3", "renderer 4",
      "media server 23", "media server 24", "media server 25", "renderer 16", "renderer 17",
      "renderer 18", "renderer 19", "renderer 20", "renderer 21", "renderer 22", "system 0"};
  EXPECT_EQ(Registered(), expected);
}

// This samples five slots across the controller callbacks, the media server indication table, the
// host file table and the common system table. It is true only when all five point at the bridge's
// own functions, so a stop that clears any of these tables makes it false.
bool SlotsFilled() {
  return g_stDlnaDmcHdl.stCallbacks.pFnDlnaDmpDeviceUpInd == &DlnaDmpDeviceUpInd &&
         g_stDlnaDmcHdl.stCallbacks.pFnDlnaDmcSyncVolume == &DlnaDmcSyncVolume &&
         g_stDlnaDmsIndHdl[DLNA_DMS_PHOTO_COMPRESS] == reinterpret_cast<void*>(&DlnaDmsPhotoCompressInd) &&
         gstDlnaHostFiles.pFnDlnaIosFileOpen == &DlnaIosFileOpen &&
         gstDlnaCommonSysHdl.pFnDlnaGetIPAndMAC == &DlnaGetIPAndMAC;
}

// The Scope gives the test a fresh context in which no address has yet been handed to the stack.
// That is why the rename and the address query both fail before the start.
TEST(StackBridge, StartsRenamesAndStopsTheStack) {
  ASSERT_TRUE(enginetest::OwnNetwork());
  platform::AppContext::Scope context;  // no address handed to the stack yet
  SetNetwork("127.0.0.1");
  DLNAApiCommon::DlnaApiSetLogLevel(0);
  EXPECT_FALSE(DLNAApiCommon::DlnaApiSetDeviceName("Before start"));
  EXPECT_FALSE(DLNACallBackCommon::getProtocolStackIP());
  std::filesystem::path folder = platform::AppPaths::documents() / "DLNAStack";

  ASSERT_TRUE(DLNAApiCommon::DlnaApiStackInit(9));
  EXPECT_TRUE(DLNAApiCommon::isDLNAStackInited());
  EXPECT_TRUE(SlotsFilled());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(DLNACallBackCommon::getProtocolStackIP(), "127.0.0.1");
  EXPECT_EQ(g_iCompressSize, 524288);
  EXPECT_STREQ(g_pcUpnpProductType, "phone");
  // A second start while the stack is running reports success and leaves the running stack as it
  // is.
  EXPECT_TRUE(DLNAApiCommon::DlnaApiStackInit(9)) << "already started";
  EXPECT_TRUE(DLNAApiCommon::DlnaApiSetDeviceName("Castora 手机"));
  EXPECT_STREQ(g_pcUpnpDeviceName, "Castora 手机");
  // The version text is compared byte for byte, so any change to the stack's version string breaks
  // this line.
  EXPECT_EQ(DLNAApiCommon::DlnaApiGetVersion(), "Vesk R4.2.8b159 20130927");

  EXPECT_TRUE(DLNAApiCommon::DlnaApiStackDestroy());
  EXPECT_FALSE(DLNAApiCommon::isDLNAStackInited());
  EXPECT_FALSE(SlotsFilled()) << "the stop clears the tables";
  // The file is planted between the stop and the restart. The check after the restart shows that
  // the start empties the folder, rather than the stop doing so.
  std::ofstream(folder / "left-over") << "x";
  // A new start registers every slot again and begins with an empty folder.
  ASSERT_TRUE(DLNAApiCommon::DlnaApiStackInit(9));
  EXPECT_TRUE(SlotsFilled());
  EXPECT_FALSE(std::filesystem::exists(folder / "left-over"));
  EXPECT_TRUE(DLNAApiCommon::DlnaApiStackDestroy());
  // Stopping a stack that is already stopped still reports success.
  EXPECT_TRUE(DLNAApiCommon::DlnaApiStackDestroy());
  ResetNetwork();
}

// Option 77 is refused at start. A start without an IPv4 address is refused as well, and while the
// stack is not running the rename is refused too. A later start with an address succeeds, so a
// failed start leaves nothing that blocks a retry.
TEST(StackBridge, AFailedStartIsReportedAsFailure) {
  ASSERT_TRUE(enginetest::OwnNetwork());
  SetNetwork("127.0.0.1");
  DLNAApiCommon::DlnaApiSetLogLevel(0);
  EXPECT_FALSE(DLNAApiCommon::DlnaApiStackInit(77)) << "no such option";
  EXPECT_FALSE(DLNAApiCommon::isDLNAStackInited());
  // No address: the address callback refuses, and so does the start.
  SetNetwork(std::nullopt);
  EXPECT_FALSE(DLNAApiCommon::DlnaApiStackInit(9));
  EXPECT_FALSE(DLNAApiCommon::isDLNAStackInited());
  EXPECT_FALSE(DLNAApiCommon::DlnaApiSetDeviceName("x"));
  // The caller may start again once there is an address.
  SetNetwork("127.0.0.1");
  EXPECT_TRUE(DLNAApiCommon::DlnaApiStackInit(9));
  DLNAApiCommon::DlnaApiStackDestroy();
  ResetNetwork();
}

TEST(StackBridge, AddressCallbackAnswersFromTheNetworkStatus) {
  struct Case {
    std::optional<std::string> ip;
    bool mac;
    int answer;
    std::string ipText, macText;
  };
  // The MAC 02:11:22:33:44:55 from SetNetwork comes back as twelve hex digits with no separators,
  // "021122334455". A return of 0 means success and 1 means refusal, and on refusal both lengths
  // stay 0.
  const Case cases[] = {
      {"192.168.1.20", true, 0, "192.168.1.20", "021122334455"},
      {std::nullopt, true, 1, "", ""},   // no address: never "error" or "(null)"
      {"192.168.1.20", false, 1, "", ""},  // no MAC
  };
  for (const auto& c : cases) {
    if (c.mac) SetNetwork(c.ip);
    else SetNetwork(c.ip, std::nullopt);
    // The buffers start zero-filled. The strlen check below then shows that the callback writes no
    // bytes past the length it reports.
    unsigned char ipBuf[22] = {}, macBuf[40] = {}, bcBuf[22] = {};
    DlnaStringS ip{ipBuf, 0}, mac{macBuf, 0}, bc{bcBuf, 0};
    int category = -1;
    EXPECT_EQ(DlnaGetIPAndMAC(&category, &ip, &mac, &bc), c.answer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ipBuf), ip.ulLen), c.ipText);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(macBuf), mac.ulLen), c.macText);
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(ipBuf)), ip.ulLen);
    EXPECT_EQ(bc.ulLen, 0u) << "the stack derives the broadcast address";
    if (c.answer == 0) {
      EXPECT_EQ(category, 0);
    }
  }
  // The last case, with no MAC, was refused, yet the address from the first case stays. A refused
  // call does not clear the address the stack was last given.
  EXPECT_EQ(DLNACallBackCommon::getProtocolStackIP(), "192.168.1.20");
  ResetNetwork();
}

// Each event becomes a line. Mute is recorded as "mute device current return" and volume as
// "volume device current".
struct Levels : DLNACallBackPlayControlDelegate {
  std::vector<std::string> heard;
  void dlnaDmrMuteChanged(const std::shared_ptr<DLNAMuteInfo>& m) override {
    heard.push_back("mute " + std::to_string(m->deviceID()) + " " + std::to_string(m->currentMute()) +
                    " " + std::to_string(m->returnValue()));
  }
  void dlnaDmrVolumeChanged(const std::shared_ptr<DLNAVolumeInfo>& v) override {
    heard.push_back("volume " + std::to_string(v->deviceID()) + " " + std::to_string(v->currentVolume()));
  }
};

TEST(StackBridge, MuteAndVolumeEventsOfTheMasterChannelReachEveryListener) {
  platform::AppContext::Scope context;  // listeners of the test's own
  auto a = std::make_shared<Levels>(), b = std::make_shared<Levels>();
  DLNACallBackPlayControl::addDLNACallBackPlayControlDelegate(a);
  DLNACallBackPlayControl::addDLNACallBackPlayControlDelegate(b);
  DLNACallBackPlayControl::addDLNACallBackPlayControlDelegate(b);
  // Device 4 on channel 0 with value 5 is heard as "mute 4 1 1". The value is passed on as 1, not
  // 5, and the info's return value reads 1. The next call, with 2 in place of 6, is refused with
  // -1 and sends no event.
  EXPECT_EQ(DlnaDmcSyncMute(4, 0, 6, 5, nullptr), 0);
  EXPECT_EQ(DlnaDmcSyncMute(4, 0, 2, 1, nullptr), -1);
  // Volume 37 on channel 0 is passed on. The same call on channel 1 is refused with -1, so only
  // the master channel reaches the listeners.
  EXPECT_EQ(DlnaDmcSyncVolume(4, 0, 6, 37, nullptr), 0);
  EXPECT_EQ(DlnaDmcSyncVolume(4, 1, 6, 37, nullptr), -1);
  // Events reach the listeners through the application queue. Nothing is heard until the queue is
  // drained.
  ApplicationQueue::drain();
  EXPECT_EQ(a->heard, (std::vector<std::string>{"mute 4 1 1", "volume 4 37"}));
  // This is two events times the two places b holds in the listener list.
  EXPECT_EQ(b->heard.size(), 4u) << "a listener added twice hears twice";
  // Removal goes by raw pointer and drops both of b's entries. After this, the list holds no
  // strong reference to b, which the expired check proves.
  DLNACallBackPlayControl::removeDLNACallBackPlayControlDelegate(b.get());
  EXPECT_EQ(DlnaDmcSyncVolume(4, 0, 6, 38, nullptr), 0);
  ApplicationQueue::drain();
  EXPECT_EQ(a->heard.back(), "volume 4 38");
  EXPECT_EQ(b->heard.size(), 4u) << "a removed listener hears no more";
  std::weak_ptr<Levels> removed = b;
  b.reset();
  EXPECT_TRUE(removed.expired()) << "both of its places are let go";
}

// This is a scripted reader. Open hands back the reader itself as the handle only for "ok", the
// size is the length of the URL, and the title is missing for "none". The compressed path is
// missing while compressed is empty, and a stream-close notice answers 7.
struct Reader : DlnaIosFileReaderDelegate {
  std::string compressed;
  int seekAnswer = 0;
  void* DlnaIosFileOpen(const std::string& url) override { return url == "ok" ? this : nullptr; }
  void DlnaIosFileClose(void*) override {}
  int DlnaIosFileRead(void*, char* b, unsigned n) override {
    std::memset(b, 'x', n);
    return static_cast<int>(n);
  }
  int DlnaIosFileSeek(void*, std::int64_t, int) override { return seekAnswer; }
  std::int64_t getDlnaIosFileSize(const std::string& url) override { return static_cast<std::int64_t>(url.size()); }
  std::optional<std::string> getDlnaIosFileExtension(const std::string&) override { return "jpg"; }
  std::optional<std::string> getDlnaIosFileTitle(const std::string& url) override {
    return url == "none" ? std::nullopt : std::optional<std::string>("标题 " + url);
  }
  std::optional<std::string> getCompressedImagePath(const std::string&) override {
    return compressed.empty() ? std::nullopt : std::optional<std::string>(compressed);
  }
  std::optional<std::string> getCompressedOutputStreamImagePath(const std::string& u) override {
    return getCompressedImagePath(u);
  }
  int DlnaNotifyCompressedImageOutputStremClosed(const std::string&) override { return 7; }
};

std::string Record(DlnaStringS* r) {
  std::string s = r && r->pucBuf ? std::string(reinterpret_cast<char*>(r->pucBuf), r->ulLen) : "<none>";
  std::free(r);  // the stack frees the record only
  return s;
}

TEST(StackBridge, FileAccessGoesToTheReaderDelegate) {
  platform::AppContext::Scope context;  // a reader delegate of the test's own
  // Without a delegate: the "nothing" answers.
  EXPECT_EQ(DlnaIosFileOpen("ok"), nullptr);
  char buf[16];
  EXPECT_EQ(DlnaIosFileRead(nullptr, buf, sizeof buf), -1);
  EXPECT_EQ(DlnaIosFileSeek(nullptr, 0, 0), -1);
  EXPECT_EQ(getDlnaIosFileSize("ok"), -1);
  EXPECT_EQ(Record(getDlnaIosFileExtension("ok")), "<none>");
  EXPECT_EQ(Record(getDlnaIosFileTitle("ok")), "<none>");
  EXPECT_EQ(DlnaDmsNotifyCompressedPhotoStreamCloseInd("p"), 0);
  DlnaIosFileClose(nullptr);

  auto reader = std::make_shared<Reader>();
  DLNACallBackCommon::setDeviceUpDelegate(reader);
  void* h = DlnaIosFileOpen("ok");
  EXPECT_EQ(h, reader.get());
  EXPECT_EQ(DlnaIosFileOpen("missing"), nullptr);
  EXPECT_EQ(DlnaIosFileRead(h, buf, 4), 4);
  EXPECT_EQ(DlnaIosFileSeek(h, 10, 0), 0);
  reader->seekAnswer = 1;
  EXPECT_EQ(DlnaIosFileSeek(h, 10, 0), -1) << "a failed seek must read as one to the web server";
  // The reader's size answer passes through unchanged: "abc" gives 3.
  EXPECT_EQ(getDlnaIosFileSize("abc"), 3);
  EXPECT_EQ(Record(getDlnaIosFileExtension("a")), "jpg");
  EXPECT_EQ(Record(getDlnaIosFileTitle("a")), "标题 a");
  EXPECT_EQ(Record(getDlnaIosFileTitle("none")), "<none>");
  EXPECT_EQ(DlnaDmsNotifyCompressedPhotoStreamCloseInd("p"), 7);

  // Compression: the copy's path, else the photo's own, also when the copy's
  // path would not fit the stack's buffer.
  struct Case {
    std::string answer, expect;
  };
  // The last two lengths fix the limit. A copy path of 1023 characters comes back whole, while one
  // of 1024 falls back to the photo's own path.
  const Case cases[] = {{"/tmp/compressImage/x.jpg", "/tmp/compressImage/x.jpg"},
                        {"", "push://photo"},
                        {std::string(1024, 'a'), "push://photo"},
                        {std::string(1023, 'b'), std::string(1023, 'b')}};
  for (const auto& c : cases) {
    reader->compressed = c.answer;
    // Both indications answer 0 in every case, fallback included. Only the text written to out
    // shows which path was chosen.
    for (auto fn : {&DlnaDmsPhotoCompressInd, &DlnaDmsSetWebServerOpenPhotoInd}) {
      char out[kDlnaCompressedPathBuffer] = {};
      EXPECT_EQ(fn("push://photo", out), 0);
      EXPECT_EQ(std::string(out), c.expect);
    }
  }
}

// Each browse result is recorded as "id|text|length|flag".
struct Browse : DLNAMediaBrowseDelegate {
  std::vector<std::string> heard;
  void DLNADMediaBrowse(int id, const std::string& text, int len, unsigned char flag) override {
    heard.push_back(std::to_string(id) + "|" + text + "|" + std::to_string(len) + "|" + std::to_string(flag));
  }
};

TEST(StackBridge, BrowseResultsAndDormantRendererIndications) {
  platform::AppContext::Scope context;  // a browse delegate of the test's own
  auto browse = std::make_shared<Browse>();
  DLNACallBackDiscovery::setMediaBrowseDelegate(browse);
  // The first field of the flags becomes the flag the delegate hears: {1,0} gives 1 and {0,1}
  // gives 0.
  DlnaBrowseIndFlags first{1, 0}, later{0, 1};
  // A null text is refused with -1 and sends no event. An empty text still sends one, with length
  // 0.
  EXPECT_EQ(DlnaDmpBrowseResultInd(3, nullptr, 0, &first), -1);
  EXPECT_EQ(DlnaDmpBrowseResultInd(3, "", 0, &first), 0);
  const char text[] = "<DIDL-Lite/>trailing";
  // The length of 12 cuts the text to "<DIDL-Lite/>", so only the stated bytes reach the delegate
  // and the trailing part is dropped.
  EXPECT_EQ(DlnaDmpBrowseResultInd(3, text, 12, &later), 0);
  ApplicationQueue::drain();
  EXPECT_EQ(browse->heard, (std::vector<std::string>{"3||0|1", "3|<DIDL-Lite/>|12|0"}));

  unsigned char u[] = "http://x/a.mp3";
  DlnaStringS uri{u, 14}, none{nullptr, 0};
  // The targets start zero-initialised. text0 carries the 8-character text "00:01:02" and number
  // carries the value 5.
  DlnaSeekTarget text0{}, zero{}, number{};
  char target[] = "00:01:02";
  text0.value.pcText = target;
  text0.ulLen = 8;
  number.value.iValue = 5;
  struct Case {
    const char* what;
    int answer, expect;
  };
  // Each answer is computed as the array is built, in the order listed. The renderer accepts
  // instance 0 only. A URI without metadata and a play without a speed are refused with -1. A seek
  // whose target is missing, empty text or zero under the third argument 1 answers 1. A zero
  // target under 3 is accepted.
  const Case cases[] = {
      {"uri", DlnaDmrSetMediaUri(0, uri, nullptr, uri, nullptr), 0},
      {"uri without metadata", DlnaDmrSetMediaUri(0, uri, nullptr, none, nullptr), -1},
      {"play", DlnaDmrPlayInd(0, uri, nullptr), 0},
      {"play instance 1", DlnaDmrPlayInd(1, uri, nullptr), -1},
      {"play without speed", DlnaDmrPlayInd(0, none, nullptr), -1},
      {"pause", DlnaDmrPauseInd(0, nullptr), 0},
      {"stop instance 2", DlnaDmrStopInd(2, nullptr), -1},
      {"seek text", DlnaDmrSeekInd(0, 2, 0, &text0, nullptr), 0},
      {"seek no target", DlnaDmrSeekInd(0, 2, 0, nullptr, nullptr), 1},
      {"seek empty text", DlnaDmrSeekInd(0, 2, 0, &zero, nullptr), 1},
      {"seek zero value", DlnaDmrSeekInd(0, 2, 1, &zero, nullptr), 1},
      {"seek value", DlnaDmrSeekInd(0, 2, 1, &number, nullptr), 0},
      {"seek float", DlnaDmrSeekInd(0, 2, 3, &zero, nullptr), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.answer, c.expect) << c.what;
}

// What the callbacks hand on belongs to the context current when it was set:
// a nested context starts with none, hears the stack while it is current,
// and releases its delegates when it ends, after which the outer ones hear
// the stack again.
TEST(StackBridge, DelegatesAndListenersBelongToTheirContext) {
  platform::AppContext::Scope outer;
  auto outerBrowse = std::make_shared<Browse>();
  auto outerLevels = std::make_shared<Levels>();
  auto outerReader = std::make_shared<Reader>();
  DLNACallBackDiscovery::setMediaBrowseDelegate(outerBrowse);
  DLNACallBackPlayControl::addDLNACallBackPlayControlDelegate(outerLevels);
  DLNACallBackCommon::setDeviceUpDelegate(outerReader);
  DlnaBrowseIndFlags flags{1, 0};
  // One round fires a browse result, a volume event and a file open, then drains the queue so that
  // the events are delivered before the counts are checked.
  auto indicate = [&] {
    EXPECT_EQ(DlnaDmpBrowseResultInd(3, "", 0, &flags), 0);
    EXPECT_EQ(DlnaDmcSyncVolume(4, 0, 6, 37, nullptr), 0);
    void* h = DlnaIosFileOpen("ok");
    ApplicationQueue::drain();
    return h;
  };

  std::weak_ptr<Browse> innerBrowse;
  std::weak_ptr<Levels> innerLevels;
  std::weak_ptr<Reader> innerReader;
  {
    platform::AppContext::Scope inner;
    // The round inside the new context reaches nobody. The inner listeners are set only after it
    // and hear one event each, and the outer listeners stay silent throughout.
    EXPECT_EQ(indicate(), nullptr) << "a new context has no reader";
    auto browse = std::make_shared<Browse>();
    auto levels = std::make_shared<Levels>();
    auto reader = std::make_shared<Reader>();
    innerBrowse = browse;
    innerLevels = levels;
    innerReader = reader;
    DLNACallBackDiscovery::setMediaBrowseDelegate(browse);
    DLNACallBackPlayControl::addDLNACallBackPlayControlDelegate(levels);
    DLNACallBackCommon::setDeviceUpDelegate(reader);
    EXPECT_EQ(indicate(), reader.get());
    EXPECT_EQ(browse->heard.size(), 1u);
    EXPECT_EQ(levels->heard.size(), 1u);
  }
  // Ending the inner Scope releases its delegate, listener and reader. No other owner remains, so
  // all three weak pointers expire.
  EXPECT_TRUE(innerBrowse.expired() && innerLevels.expired() && innerReader.expired())
      << "an ended context keeps nothing of the stack's";
  EXPECT_TRUE(outerBrowse->heard.empty() && outerLevels->heard.empty());
  EXPECT_EQ(indicate(), outerReader.get());
  EXPECT_EQ(outerBrowse->heard.size(), 1u);
  EXPECT_EQ(outerLevels->heard.size(), 1u);
}

TEST(StackBridge, TextConvertersAndSeekTargets) {
  std::string text = "中文 & more";
  // The record points into the string's own bytes without copying them, so the string must outlive
  // the record.
  DlnaStringS* r = NSStringToDlnaStringS(text);
  EXPECT_EQ(reinterpret_cast<const char*>(r->pucBuf), text.data()) << "points at the text's own bytes";
  EXPECT_EQ(r->ulLen, text.size());
  FreeDlnaStringS(r);
  // A null string gives a record with a null buffer and length 0, not a null record.
  r = NSStringToDlnaStringS(static_cast<const std::string*>(nullptr));
  EXPECT_EQ(r->pucBuf, nullptr);
  EXPECT_EQ(r->ulLen, 0u);
  FreeDlnaStringS(r);
  const unsigned char bytes[] = "abc\xff";
  // Two bytes give "ab". Taking all four brings in the 0xff byte and the conversion fails. A null
  // buffer fails as well.
  EXPECT_EQ(DlnaStringSToNSString(bytes, 2), "ab");
  EXPECT_FALSE(DlnaStringSToNSString(bytes, 4));
  EXPECT_FALSE(DlnaStringSToNSString(nullptr, 0));

  // The seconds split as 3725 = 1·3600 + 2·60 + 5, giving "01:02:05". Hours are not capped at two
  // digits, so 360000 gives "100:00:00".
  EXPECT_EQ(DLNAApiPlayControl::seekTargetText(3725), "01:02:05");
  EXPECT_EQ(DLNAApiPlayControl::seekTargetText(360000), "100:00:00");
  EXPECT_EQ(DLNAApiPlayControl::seekTargetText(0), "00:00:00");
  // Hours may have one digit or three, and fractional seconds are dropped: 123·3600 + 4·60 + 5 =
  // 443045. Text that does not parse, and the empty string, give 0.
  const std::pair<std::string, int> durations[] = {
      {"1:02:03", 3723}, {"01:02:03", 3723}, {"0:00:30.000000000", 30}, {"10:00:00.5", 36000},
      {"123:04:05", 443045}, {"NOT_IMPLEMENTED", 0}, {"", 0}};
  for (const auto& [text, seconds] : durations) {
    EXPECT_EQ(DLNAApiPlayControl::trackDurationSeconds(text), seconds) << text;
  }
}

// With no controller running, each command returns false. Each query still returns a non-null info
// object whose return value is false, which is why the loop can dereference every result.
TEST(StackBridge, ControlCallsWithoutARunningControllerFail) {
  EXPECT_FALSE(DLNAApiPlayControl::DlnaApiDmcSendPlay(1, 1));
  EXPECT_FALSE(DLNAApiPlayControl::DlnaApiDmcSendStop(1));
  EXPECT_FALSE(DLNAApiPlayControl::DlnaApiDmcSetVolume(1, 10));
  EXPECT_FALSE(DLNAApiPlayControl::DlnaApiDmcSetTransportUri(1, "http://x/a", std::nullopt));
  EXPECT_FALSE(DLNAApiPlayControl::DlnaApiDmcSetPrivateAVTransportUri(1, "/p"));
  for (auto r : std::vector<std::shared_ptr<DLNAStackInfo>>{
           DLNAApiPlayControl::DlnaApiDmcGetTransportInfo(1), DLNAApiPlayControl::DlnaApiDmcGetPositionInfo(1),
           DLNAApiPlayControl::DlnaApiDmcGetVolumeInfo(1), DLNAApiPlayControl::DlnaApiDmcGetMute(1),
           DLNAApiPlayControl::DlnaApiDmcGetProtocolInfo(1)}) {
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->returnValue());
  }
}

}  // namespace
