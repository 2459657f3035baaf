// The renderer's handlers through its dispatcher, in process: faults for bad
// input leave state and host alone, the transport state machine, host
// refusals, transforms, position answers and the LastChange texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dlna/common/dlna_mime.h"
#include "dlna/common/dlna_strbuff.h"
#include "dmr_test_support.h"

namespace {

using dmrtest::gHost;
using dmrtest::kAvt;
using dmrtest::kCms;
using dmrtest::kRcs;
using dmrtest::kXrc;
using dmrtest::Request;

// Runs the renderer's action handlers in process through dmrtest's Request, which takes a service
// ID, an action name and the argument XML and, once run, exposes the error code and text, the
// result document and named out values. SetUp and TearDown bracket each test with
// dmrtest::StartedHandle and dmrtest::ReleasedHandle. The tests then read or set the global handle
// gstDlnaDmrHdl and the recording host gHost, whose calls list, last values and refuse switch show
// what the handlers passed on. Each test assumes it begins with no media and an empty host call
// list, so any test that needs media first runs SetAVTransportURI with a CurrentURI. Notify texts
// are built straight from the handle and parsed with ixml as a control point would parse them.
class DmrActions : public ::testing::Test {
 protected:
  // Runs before each test, so the start-state expectations below (no media, no host calls) depend
  // on what it leaves behind.
  void SetUp() override { dmrtest::StartedHandle(); }
  void TearDown() override { dmrtest::ReleasedHandle(); }

  // Runs an action; returns "code text" ("0 " on success).
  static std::string Run(const char* service, const char* action, const std::string& args) {
    Request req(service, action, args);
    req.Run();
    // A fault reads as its code and text joined, e.g. "718 Invalid InstanceID", so one comparison
    // checks both.
    return std::to_string(req.r.ErrCode) + " " + req.r.ErrStr;
  }
  // Joins every handle field a handler may change, including both change-flag words, into one
  // string, so comparing two snapshots shows whether any action touched state.
  static std::string Snapshot() {
    // Held for the whole read so the fields come from one moment; the mutex is recursive, so a
    // caller that already holds it does not deadlock.
    std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
    const DlnaDmrHdl& h = gstDlnaDmrHdl;
    // Null pointers print as "<null>", so a field going from null to an empty string still changes
    // the snapshot.
    auto t = [](const char* s) { return std::string(s ? s : "<null>"); };
    return std::to_string(h.enTransportState) + "|" + t(h.pcCurrentURI) + "|" +
           t(h.pcCurrentURIMetaData) + "|" + t(h.pcNextURI) + "|" + t(h.pcPlayMode) + "|" +
           t(h.pcTransportPlaySpeed) + "|" + std::to_string(h.bCurrentMute) + "|" +
           std::to_string(h.ulCurrentVolume) + "|" + std::to_string(h.enPresetName) + "|" +
           std::to_string(h.ulAvtChangeFlags) + "|" + std::to_string(h.ulRcsChangeFlags);
  }
};

// Instance 0 is the only instance the cases accept: instance 1 answers 718 on AVTransport and 2
// answers 702 on RenderingControl.
const char kI0[] = "<InstanceID>0</InstanceID>";

// Every case runs from the start state with no media, and none may change the handle or reach the
// host, so state and the host call list are checked once after all cases.
TEST_F(DmrActions, BadInputIsFaultedWithoutTouchingStateOrHost) {
  struct Case {
    const char* service;
    const char* action;
    std::string args;
    const char* answer;
  };
  // The cases show the order of checks: a missing or unparsable argument answers 402 first, then
  // the instance (718), then values such as the play speed (717), and only then the transport
  // state (701); Play with just an InstanceID is 402 because Speed is missing. Numbers reject
  // signs, blanks, trailing junk and anything past 32 bits, e.g. 4294967296, which is 2^32.
  // SetVolume answers 601 for an unreadable or absent volume rather than 402, and lowercase units,
  // channels and play modes are refused because names match exactly.
  const Case cases[] = {
      {kAvt, "Play", "<Speed>1</Speed>", "402 Invalid Args"},
      {kAvt, "Play", "<InstanceID>x</InstanceID><Speed>1</Speed>", "402 Invalid Args"},
      {kAvt, "Play", "<InstanceID>99999999999</InstanceID><Speed>1</Speed>", "402 Invalid Args"},
      {kAvt, "Play", "<InstanceID>1</InstanceID><Speed>1</Speed>", "718 Invalid InstanceID"},
      {kAvt, "Play", kI0, "402 Invalid Args"},
      {kAvt, "SetAVTransportURI", "<InstanceID>4294967296</InstanceID><CurrentURI>http://a/</CurrentURI>",
       "402 Invalid Args"},
      // Signs and blanks make no number, for every numeric argument alike.
      {kAvt, "SetAVTransportURI", "<InstanceID>-1</InstanceID><CurrentURI>http://a/</CurrentURI>",
       "402 Invalid Args"},
      {kAvt, "Stop", "<InstanceID>+0</InstanceID>", "402 Invalid Args"},
      {kAvt, "Stop", "<InstanceID> 0</InstanceID>", "402 Invalid Args"},
      {kAvt, "Stop", "<InstanceID>0x</InstanceID>", "402 Invalid Args"},
      {kAvt, "Seek", std::string(kI0) + "<Unit>TRACK_NR</Unit><Target>-5</Target>",
       "711 Illegal seek target"},
      {kAvt, "Seek", std::string(kI0) + "<Unit>TRACK_NR</Unit><Target>+5</Target>",
       "711 Illegal seek target"},
      {kAvt, "Seek", std::string(kI0) + "<Unit>TRACK_NR</Unit><Target> 5</Target>",
       "711 Illegal seek target"},
      {kAvt, "Seek", std::string(kI0) + "<Unit>TRACK_NR</Unit><Target>4294967296</Target>",
       "711 Illegal seek target"},
      {kAvt, "Seek", std::string(kI0) + "<Unit>REL_COUNT</Unit><Target>-5x</Target>",
       "711 Illegal seek target"},
      {kAvt, "Seek", std::string(kI0) + "<Unit>CHANNEL_FREQ</Unit><Target>1e9</Target>",
       "711 Illegal seek target"},
      {kAvt, "Seek", std::string(kI0) + "<Unit>REL_TIME</Unit><Target>garbage</Target>",
       "711 Illegal seek target"},
      {kAvt, "Seek", std::string(kI0) + "<Unit>ABS_TIME</Unit><Target>0:60:00</Target>",
       "711 Illegal seek target"},
      {kRcs, "SetVolume", std::string(kI0) + "<Channel>Master</Channel><DesiredVolume> 5</DesiredVolume>",
       "601 Argument Value Out of Range"},
      {kRcs, "SetVolume", std::string(kI0) + "<Channel>Master</Channel><DesiredVolume>+5</DesiredVolume>",
       "601 Argument Value Out of Range"},
      {kCms, "GetCurrentConnectionInfo", "<ConnectionID> 0</ConnectionID>", "402 Invalid Args"},
      {kXrc, "X_KXT_RemoteKey", "<InstanceID>-0</InstanceID><KeyCode>OK</KeyCode>", "402 Invalid Args"},
      // Only the normal speed plays, and only when there is media.
      {kAvt, "Play", std::string(kI0) + "<Speed>garbage</Speed>", "717 Play speed not supported"},
      {kAvt, "Play", std::string(kI0) + "<Speed>2</Speed>", "717 Play speed not supported"},
      {kAvt, "Play", std::string(kI0) + "<Speed>1</Speed>", "701 Transition not available"},
      {kAvt, "Pause", kI0, "701 Transition not available"},
      {kAvt, "Next", kI0, "701 Transition not available"},
      {kAvt, "Seek", std::string(kI0) + "<Unit>REL_TIME</Unit><Target>00:01:00</Target>",
       "701 Transition not available"},
      {kAvt, "Seek", std::string(kI0) + "<Unit>TRACK_NR</Unit><Target>1</Target>",
       "701 Transition not available"},
      {kAvt, "Seek", std::string(kI0) + "<Target>1</Target>", "402 Invalid Args"},
      {kAvt, "Seek", std::string(kI0) + "<Unit>rel_time</Unit><Target>1</Target>",
       "710 Seek mode not supported"},
      {kAvt, "Seek", std::string(kI0) + "<Unit>REL_TIME</Unit>", "711 Illegal seek target"},
      {kAvt, "Seek", std::string(kI0) + "<Unit>TRACK_NR</Unit><Target>abc</Target>",
       "711 Illegal seek target"},
      {kAvt, "Seek", std::string(kI0) + "<Unit>TRACK_NR</Unit><Target>   </Target>",
       "711 Illegal seek target"},
      {kAvt, "SetPlayMode", kI0, "402 Invalid Args"},
      {kAvt, "SetPlayMode", std::string(kI0) + "<NewPlayMode>NORMAL_X</NewPlayMode>",
       "712 Play mode not supported"},
      {kAvt, "SetPlayMode", std::string(kI0) + "<NewPlayMode>normal</NewPlayMode>",
       "712 Play mode not supported"},
      {kAvt, "SetNextAVTransportURI", kI0, "401 Invalid Action"},
      {kAvt, "GetZorvanId", "", "402 Invalid Args"},
      {kAvt, "GetProtocolInfo", "", "401 Invalid Action"},
      {"urn:upnp-org:serviceId:Nope", "Play", kI0, "401 Unknown Service ID"},
      {kRcs, "SetVolume", "<InstanceID>2</InstanceID><Channel>Master</Channel><DesiredVolume>5</DesiredVolume>",
       "702 Invalid InstanceID"},
      {kRcs, "SetVolume", std::string(kI0) + "<DesiredVolume>5</DesiredVolume>", "402 Invalid Args"},
      {kRcs, "SetVolume", std::string(kI0) + "<Channel>master</Channel><DesiredVolume>5</DesiredVolume>",
       "703 Invalid Channel"},
      {kRcs, "SetVolume", std::string(kI0) + "<Channel>Master</Channel><DesiredVolume>101</DesiredVolume>",
       "601 Argument Value Out of Range"},
      {kRcs, "SetVolume", std::string(kI0) + "<Channel>Master</Channel><DesiredVolume>-1</DesiredVolume>",
       "601 Argument Value Out of Range"},
      {kRcs, "SetVolume", std::string(kI0) + "<Channel>Master</Channel><DesiredVolume>ten</DesiredVolume>",
       "601 Argument Value Out of Range"},
      {kRcs, "SetVolume", std::string(kI0) + "<Channel>Master</Channel>",
       "601 Argument Value Out of Range"},
      {kRcs, "SetMute", std::string(kI0) + "<Channel>Master</Channel>", "402 Invalid Args"},
      {kRcs, "SetMute", std::string(kI0) + "<Channel>Master</Channel><DesiredMute>TRUE</DesiredMute>",
       "601 Argument Value Out of Range"},
      {kRcs, "SetMute", std::string(kI0) + "<Channel>Master</Channel><DesiredMute>2</DesiredMute>",
       "601 Argument Value Out of Range"},
      {kRcs, "GetVolume", std::string(kI0) + "<Channel>master</Channel>", "703 Invalid Channel"},
      {kRcs, "SelectPreset", std::string(kI0) + "<PresetName>Vendor defined</PresetName>",
       "701 Invalid Name"},
      {kRcs, "SelectPreset", kI0, "402 Invalid Args"},
      {kRcs, "SetTransforms", kI0, "402 Invalid Args"},
      {kRcs, "SetTransforms",
       std::string(kI0) + "<DesiredTransformValues>&lt;transform name=\"Zoom\"&gt;&lt;value&gt;2&lt;/value&gt;&lt;/transform&gt;</DesiredTransformValues>",
       "402 Invalid Args"},
      {kRcs, "SetTransforms",
       std::string(kI0) + "<DesiredTransformValues>&lt;transform name=\"Rotation\"&gt;&lt;/transform&gt;</DesiredTransformValues>",
       "402 Invalid Args"},
      {kRcs, "SetTransforms", std::string(kI0) + "<DesiredTransformValues>not xml &lt;</DesiredTransformValues>",
       "402 Invalid Args"},
      {kCms, "GetCurrentConnectionInfo", "", "402 Invalid Args"},
      {kCms, "GetCurrentConnectionInfo", "<ConnectionID>1</ConnectionID>",
       "706 Invalid connection reference"},
      {kCms, "GetProtocolInfo", "<Extra>1</Extra>", "402 Invalid Args"},
      {kCms, "GetCurrentConnectionIDs", "<Extra>1</Extra>", "402 Invalid Args"},
      {kXrc, "X_KXT_RemoteKey", "<KeyCode>OK</KeyCode>", "402 Invalid Args"},
      {kXrc, "X_KXT_RemoteKey", "<InstanceID>1</InstanceID><KeyCode>OK</KeyCode>",
       "718 Invalid InstanceID"},
      {kXrc, "X_KXT_RemoteKey", kI0, "402 Invalid Args"},
      {kXrc, "X-KXT_RemoteKey", std::string(kI0) + "<KeyCode>OK</KeyCode>", "401 Invalid Action"},
  };
  // Taken before any case runs, to compare against the state after the last one.
  std::string before = Snapshot();
  for (const Case& c : cases) {
    Request req(c.service, c.action, c.args);
    req.Run();
    // Streaming the action and its arguments names the failing case, since many cases share an
    // action.
    EXPECT_EQ(std::to_string(req.r.ErrCode) + " " + req.r.ErrStr, c.answer) << c.action << " " << c.args;
    // A fault must carry no result document.
    EXPECT_EQ(req.r.ActionResult, nullptr) << c.action << " " << c.args;
  }
  EXPECT_EQ(Snapshot(), before);
  // The message after << is built only when the check fails, so front() is read only from a
  // non-empty list.
  EXPECT_TRUE(gHost.calls.empty()) << gHost.calls.front();
}

// Walks one instance through accepted and refused requests in order; each step's expected state is
// the state after it, so a refused step must leave the previous state in place.
TEST_F(DmrActions, TransportStateMachineFollowsAcceptedRequests) {
  struct Step {
    const char* action;
    std::string args;
    const char* answer;
    int state;
  };
  // Traced: Next and Pause from PAUSED_PLAYBACK are refused, while Next and Previous from STOPPED
  // both end in PLAYING. SetAVTransportURI with only metadata still gives STOPPED, but with
  // neither URI nor metadata gives NO_MEDIA_PRESENT, where Previous, Play and Seek answer 701. In
  // STOPPED, SetPlayMode, SetNextAVTransportURI and Seek succeed without changing the state.
  const Step steps[] = {
      {"SetAVTransportURI", std::string(kI0) + "<CurrentURI>http://a/a</CurrentURI>", "0 ",
       DLNA_DMR_STOPPED},
      {"Play", std::string(kI0) + "<Speed>1</Speed>", "0 ", DLNA_DMR_PLAYING},
      {"Pause", kI0, "0 ", DLNA_DMR_PAUSED_PLAYBACK},
      {"Next", kI0, "701 Transition not available", DLNA_DMR_PAUSED_PLAYBACK},
      {"Pause", kI0, "701 Transition not available", DLNA_DMR_PAUSED_PLAYBACK},
      {"Stop", kI0, "0 ", DLNA_DMR_STOPPED},
      {"Next", kI0, "0 ", DLNA_DMR_PLAYING},
      {"Previous", kI0, "0 ", DLNA_DMR_PLAYING},
      {"SetAVTransportURI", std::string(kI0) + "<CurrentURIMetaData>m</CurrentURIMetaData>", "0 ",
       DLNA_DMR_STOPPED},
      {"SetAVTransportURI", kI0, "0 ", DLNA_DMR_NO_MEDIA_PRESENT},
      {"Previous", kI0, "701 Transition not available", DLNA_DMR_NO_MEDIA_PRESENT},
      {"Play", std::string(kI0) + "<Speed>1</Speed>", "701 Transition not available",
       DLNA_DMR_NO_MEDIA_PRESENT},
      {"Seek", std::string(kI0) + "<Unit>REL_TIME</Unit><Target>00:00:10</Target>",
       "701 Transition not available", DLNA_DMR_NO_MEDIA_PRESENT},
      {"SetAVTransportURI", std::string(kI0) + "<CurrentURI>http://a/b</CurrentURI>", "0 ",
       DLNA_DMR_STOPPED},
      {"SetPlayMode", std::string(kI0) + "<NewPlayMode>SHUFFLE</NewPlayMode>", "0 ", DLNA_DMR_STOPPED},
      {"SetNextAVTransportURI", std::string(kI0) + "<NextURI>http://a/c</NextURI>", "0 ",
       DLNA_DMR_STOPPED},
      {"Seek", std::string(kI0) + "<Unit>REL_TIME</Unit><Target>00:01:00</Target>", "0 ",
       DLNA_DMR_STOPPED},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(Run(kAvt, s.action, s.args), s.answer) << s.action << " " << s.args;
    EXPECT_EQ(gstDlnaDmrHdl.enTransportState, s.state) << s.action << " " << s.args;
  }
  EXPECT_STREQ(gstDlnaDmrHdl.pcCurrentURI, "http://a/b");
  EXPECT_STREQ(gstDlnaDmrHdl.pcNextURI, "http://a/c");
  // No NextURIMetaData was sent with SetNextAVTransportURI, and it is stored as an empty string,
  // not null.
  EXPECT_STREQ(gstDlnaDmrHdl.pcNextURIMetaData, "");
  EXPECT_STREQ(gstDlnaDmrHdl.pcPlayMode, "SHUFFLE");
  // Every bit a change sets stays until an event carries it.
  EXPECT_EQ(gstDlnaDmrHdl.ulAvtChangeFlags, 0x7Fu);
  EXPECT_EQ(gHost.lastText, "00:01:00");  // the seek target as received
  // The unit reaches the host as its DLNA_DMR_SEEK_REL_TIME value, apart from the target text.
  EXPECT_EQ(gHost.lastInt, DLNA_DMR_SEEK_REL_TIME);
  // The twelve accepted steps each make exactly one host call, in step order; the five refused
  // with 701 make none.
  std::vector<std::string> expected = {"set_uri", "play",    "pause",   "stop",      "next",
                                       "previous", "set_uri", "set_uri",  "set_uri",
                                       "play_mode", "set_next_uri", "seek"};
  EXPECT_EQ(gHost.calls, expected);
}

// Once the host refuses, each action that reaches it answers the host's fault and leaves the
// handle as it was; the two setup actions run first so the transport actions have media and a
// PLAYING state to act on.
TEST_F(DmrActions, HostRefusalAnswersItsFaultAndKeepsState) {
  EXPECT_EQ(Run(kAvt, "SetAVTransportURI", std::string(kI0) + "<CurrentURI>http://a/</CurrentURI>"), "0 ");
  EXPECT_EQ(Run(kAvt, "Play", std::string(kI0) + "<Speed>1</Speed>"), "0 ");
  gHost.refuse = true;
  std::string before = Snapshot();
  struct Case {
    const char* service;
    const char* action;
    std::string args;
    const char* answer;
  };
  // Most refusals answer 500 Internal Server Error, but SetTransforms answers 713 Internal Error.
  // GetPositionInfo and GetMediaInfo are here because with media present they ask the host too.
  const Case cases[] = {
      {kAvt, "SetAVTransportURI", std::string(kI0) + "<CurrentURI>http://x/</CurrentURI>", "500 Internal Server Error"},
      {kAvt, "Play", std::string(kI0) + "<Speed>1</Speed>", "500 Internal Server Error"},
      {kAvt, "Pause", kI0, "500 Internal Server Error"},
      {kAvt, "Stop", kI0, "500 Internal Server Error"},
      {kAvt, "Next", kI0, "500 Internal Server Error"},
      {kAvt, "SetPlayMode", std::string(kI0) + "<NewPlayMode>INTRO</NewPlayMode>", "500 Internal Server Error"},
      {kAvt, "SetNextAVTransportURI", std::string(kI0) + "<NextURI>n</NextURI>", "500 Internal Server Error"},
      {kAvt, "Seek", std::string(kI0) + "<Unit>ABS_COUNT</Unit><Target>7</Target>", "500 Internal Server Error"},
      {kAvt, "GetPositionInfo", kI0, "500 Internal Server Error"},
      {kAvt, "GetMediaInfo", kI0, "500 Internal Server Error"},
      {kRcs, "SetVolume", std::string(kI0) + "<Channel>LF</Channel><DesiredVolume>7</DesiredVolume>", "500 Internal Server Error"},
      {kRcs, "SetMute", std::string(kI0) + "<Channel>LF</Channel><DesiredMute>yes</DesiredMute>", "500 Internal Server Error"},
      {kRcs, "SetTransforms",
       std::string(kI0) + "<DesiredTransformValues>&lt;t&gt;&lt;transform name=\"ImageScale\"&gt;&lt;value&gt;3&lt;/value&gt;&lt;/transform&gt;&lt;/t&gt;</DesiredTransformValues>",
       "713 Internal Error"},
      {kXrc, "X_KXT_RemoteKey", std::string(kI0) + "<KeyCode>UP</KeyCode>", "500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    Request req(c.service, c.action, c.args);
    req.Run();
    EXPECT_EQ(std::to_string(req.r.ErrCode) + " " + req.r.ErrStr, c.answer) << c.action;
    EXPECT_EQ(req.r.ActionResult, nullptr) << c.action;
  }
  EXPECT_EQ(Snapshot(), before);
  // Two setup calls plus one per case: every refused action still reached the host exactly once,
  // so none was turned away before asking it.
  EXPECT_EQ(gHost.calls.size(), 2u + std::size(cases));
}

// Volume and mute are stored only after the host's slot accepts them, and reading them back
// ignores the channel asked for.
TEST_F(DmrActions, RenderingControlStoresOnlyWhatTheHostAccepted) {
  const std::string set = std::string(kI0) + "<Channel>B</Channel>";
  EXPECT_EQ(Run(kRcs, "SetMute", set + "<DesiredMute>true</DesiredMute>"), "0 ");
  EXPECT_EQ(gHost.lastInt, 1);  // channel B is 0
  EXPECT_EQ(Run(kRcs, "SetVolume", std::string(kI0) + "<Channel>Master</Channel><DesiredVolume>100</DesiredVolume>"), "0 ");
  // 6100 fits channel and value sent as channel times 1000 plus value: Master is channel 6 (see
  // DlnaDmrGetChannel below) and the volume is 100, just as B at 0 with mute 1 gives 1 above.
  EXPECT_EQ(gHost.lastInt, 6100);
  Request vol(kRcs, "GetVolume", std::string(kI0) + "<Channel>LF</Channel>");
  // Volume was set on Master but LF reads back 100, so one volume is kept for all channels; mute
  // on T likewise reads the 1 set on B.
  EXPECT_EQ(vol.Run().Out("CurrentVolume"), "100");
  Request mute(kRcs, "GetMute", std::string(kI0) + "<Channel>T</Channel>");
  EXPECT_EQ(mute.Run().Out("CurrentMute"), "1");
  // The channel of the last accepted set is kept as text, here Master from SetVolume.
  EXPECT_STREQ(g_aucDlnaDmrRcsChannel, "Master");
  // Two change bits, one from each accepted set.
  EXPECT_EQ(gstDlnaDmrHdl.ulRcsChangeFlags, 3u);
  // Without the host's slots the actions succeed and store nothing.
  gstDlnaDmrHdl.stCallbacks.pFnDlnaDmrSetVolume = nullptr;
  gstDlnaDmrHdl.stCallbacks.pFnDlnaDmrSetMute = nullptr;
  EXPECT_EQ(Run(kRcs, "SetMute", set + "<DesiredMute>0</DesiredMute>"), "0 ");
  EXPECT_EQ(Run(kRcs, "SetVolume", set + "<DesiredVolume>5</DesiredVolume>"), "0 ");
  // Volume 5 and mute 0 were answered with success yet not stored, since no slot took them.
  EXPECT_EQ(gstDlnaDmrHdl.ulCurrentVolume, 100u);
  EXPECT_EQ(gstDlnaDmrHdl.bCurrentMute, 1);
  EXPECT_EQ(Run(kRcs, "SelectPreset", std::string(kI0) + "<PresetName>FactoryDefaults</PresetName>"), "0 ");
  EXPECT_EQ(gstDlnaDmrHdl.enPresetName, 1);
  // SelectPreset adds a third bit (3 becomes 7) and stores FactoryDefaults as preset 1 without any
  // host slot.
  EXPECT_EQ(gstDlnaDmrHdl.ulRcsChangeFlags, 7u);
}

// Transform values travel as one escaped XML text; the handler calls slots in a fixed order rather
// than document order and stops at the first one that refuses.
TEST_F(DmrActions, TransformsReachTheirSlotsInOrderAndStopAtTheFirstRefusal) {
  auto transforms = [](const std::string& inner) {
    std::string escaped;
    // Escapes only < and > so the inner document arrives as the text of the argument, wrapped in a
    // <t> root, and is parsed by the handler; quotes stay as they are.
    for (char c : "<t>" + inner + "</t>") escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return std::string(kI0) + "<DesiredTransformValues>" + escaped + "</DesiredTransformValues>";
  };
  EXPECT_EQ(Run(kRcs, "SetTransforms",
                transforms("<transform name=\"VerticalPan\"><value>1.5</value></transform>")), "0 ");
  // Only the vertical pan was given, so the horizontal pan reaches the host as 0.
  EXPECT_FLOAT_EQ(gHost.panH, 0.0f);
  EXPECT_FLOAT_EQ(gHost.panV, 1.5f);
  gHost.calls.clear();
  EXPECT_EQ(Run(kRcs, "SetTransforms",
                transforms("<transform name=\"ImageScale\"><value>2</value></transform>"
                           "<transform name=\"Rotation\"><value>90deg</value></transform>"
                           "<transform name=\"Rotation\"><value>180</value></transform>")), "0 ");
  // ImageScale comes first in the text but rotation is called first, and two Rotation entries give
  // one rotation call.
  EXPECT_EQ(gHost.calls, (std::vector<std::string>{"rotation", "image_scale"}));
  // The last call was image_scale, so lastInt holds its value 2.
  EXPECT_EQ(gHost.lastInt, 2);
  // A missing rotation slot refuses after the pan slot already ran.
  gstDlnaDmrHdl.stCallbacks.pFnDmrSetRotationInd = nullptr;
  gHost.calls.clear();
  EXPECT_EQ(Run(kRcs, "SetTransforms",
                transforms("<transform name=\"HorizontalPan\"><value>-2</value></transform>"
                           "<transform name=\"Rotation\"><value>1</value></transform>"
                           "<transform name=\"ImageScale\"><value>1</value></transform>")),
            "713 Internal Error");
  // Pan ran and rotation refused, so the ImageScale slot after it was never reached; the answer is
  // 713 even though the pan already reached the host.
  EXPECT_EQ(gHost.calls, (std::vector<std::string>{"pan"}));
}

// Without media the handlers answer fixed defaults and do not ask the host; with media they take
// host values, but only those that pass their checks.
TEST_F(DmrActions, PositionAndMediaInfoUseHostValuesOnlyWhenUsable) {
  Request none(kAvt, "GetPositionInfo", kI0);
  none.Run();
  EXPECT_EQ(none.Out("Track"), "0");
  EXPECT_EQ(none.Out("TrackDuration"), "0:00:00");
  EXPECT_EQ(none.Out("TrackURI"), "");
  EXPECT_EQ(none.Out("AbsTime"), "NOT_IMPLEMENTED");
  // 2147483647 is the largest signed 32-bit value.
  EXPECT_EQ(none.Out("RelCount"), "2147483647");
  Request media(kAvt, "GetMediaInfo", kI0);
  media.Run();
  EXPECT_EQ(media.Out("MediaDuration"), "NOT_IMPLEMENTED");
  EXPECT_EQ(media.Out("NrTracks"), "0");
  EXPECT_EQ(media.Out("PlayMedium"), "NONE");
  EXPECT_TRUE(gHost.calls.empty());  // no media: the host is not asked

  EXPECT_EQ(Run(kAvt, "SetAVTransportURI", std::string(kI0) + "<CurrentURI>http://a/b</CurrentURI>"), "0 ");
  // Replaces a host string with a heap copy and its length, freeing the one before; free of a null
  // buffer does nothing.
  auto put = [](DlnaStringS* s, const std::string& v) {
    free(s->pucBuf);
    s->pucBuf = reinterpret_cast<unsigned char*>(strdup(v.c_str()));
    s->ulLen = static_cast<unsigned>(v.size());
  };
  put(&gHost.position.stTrackDuration, "0:03:25");
  put(&gHost.position.stRelTime, std::string(20, '1'));  // too long: not used
  put(&gHost.position.stTrackURI, "http://host/track");
  Request pos(kAvt, "GetPositionInfo", kI0);
  pos.Run();
  // With media the track number is 1.
  EXPECT_EQ(pos.Out("Track"), "1");
  EXPECT_EQ(pos.Out("TrackDuration"), "0:03:25");
  // The twenty-character relative time was passed over and the default 0:00:00 answered instead.
  EXPECT_EQ(pos.Out("RelTime"), "0:00:00");
  EXPECT_EQ(pos.Out("TrackURI"), "http://host/track");
  Request info(kAvt, "GetMediaInfo", kI0);
  info.Run();
  // The media duration is taken from the host's track duration.
  EXPECT_EQ(info.Out("MediaDuration"), "0:03:25");
  EXPECT_EQ(info.Out("CurrentURI"), "http://a/b");
  // PlayMedium changes from NONE to NETWORK once a URI is set.
  EXPECT_EQ(info.Out("PlayMedium"), "NETWORK");
}

// ProtocolInfo comes from the protocolInfo attribute of the first res element in the current
// metadata; the second res is ignored.
TEST_F(DmrActions, ConnectionInfoReadsTheFirstResOfTheCurrentMetadata) {
  // Escaped once, so after the argument is read the handler holds real DIDL-Lite XML.
  const std::string didl =
      "&lt;DIDL-Lite&gt;&lt;item&gt;&lt;res protocolInfo=\"http-get:*:audio/mpeg:*\"&gt;u&lt;/res&gt;"
      "&lt;res protocolInfo=\"other\"&gt;v&lt;/res&gt;&lt;/item&gt;&lt;/DIDL-Lite&gt;";
  EXPECT_EQ(Run(kAvt, "SetAVTransportURI", std::string(kI0) + "<CurrentURIMetaData>" + didl + "</CurrentURIMetaData>"), "0 ");
  Request info(kCms, "GetCurrentConnectionInfo", "<ConnectionID>0</ConnectionID>");
  info.Run();
  EXPECT_EQ(info.Out("ProtocolInfo"), "http-get:*:audio/mpeg:*");
  // The remaining fields are fixed answers for connection 0.
  EXPECT_EQ(info.Out("RcsID"), "0");
  EXPECT_EQ(info.Out("PeerConnectionID"), "-1");
  EXPECT_EQ(info.Out("Direction"), "Input");
  EXPECT_EQ(info.Out("Status"), "OK");
  // Metadata that is no XML gives an empty ProtocolInfo.
  EXPECT_EQ(Run(kAvt, "SetAVTransportURI", std::string(kI0) + "<CurrentURIMetaData>&lt;oops</CurrentURIMetaData>"), "0 ");
  Request bad(kCms, "GetCurrentConnectionInfo", "<ConnectionID>0</ConnectionID>");
  EXPECT_EQ(bad.Run().Out("ProtocolInfo"), "");
  // A renderer stopped while the request runs answers 401.
  gstDlnaDmrHdl.bIsInit = 0;
  // With bIsInit cleared, both ConnectionManager and AVTransport actions answer 401 Invalid
  // Action.
  EXPECT_EQ(Run(kCms, "GetCurrentConnectionInfo", "<ConnectionID>0</ConnectionID>"), "401 Invalid Action");
  EXPECT_EQ(Run(kAvt, "Stop", kI0), "401 Invalid Action");
}

// The text of the LastChange property inside a property set, parsed the way a
// control point does: the outer document once, then its text as a document.
IXML_Document* InnerEvent(const std::string& propertySet) {
  // Returns null if the property set does not parse, has no LastChange element, or its text is not
  // XML; the caller frees the document it gets.
  IXML_Document* outer = nullptr;
  if (ixmlParseBufferEx(propertySet.c_str(), &outer) != IXML_SUCCESS) return nullptr;
  const char* text = DlnaDocumentGetChildElementValue(outer, "LastChange");
  IXML_Document* inner = nullptr;
  if (text == nullptr || ixmlParseBufferEx(text, &inner) != IXML_SUCCESS) inner = nullptr;
  // Freed only after the inner parse has used text, which was read from this document.
  ixmlDocument_free(outer);
  return inner;
}

std::vector<std::string> Vars(IXML_Document* doc, const char* name) {
  std::vector<std::string> out;
  IXML_NodeList* list = ixmlDocument_getElementsByTagName(doc, name);
  // A null list from the lookup gives an empty vector.
  for (unsigned long i = 0; list && i < ixmlNodeList_length(list); ++i) {
    const char* v = ixmlElement_getAttribute(reinterpret_cast<IXML_Element*>(ixmlNodeList_item(list, i)), "val");
    out.push_back(v ? v : "<none>");
  }
  if (list) ixmlNodeList_free(list);
  return out;
}

// Fields are set directly, not through actions, so text with &, quotes, < and > reaches the notify
// builder unchanged; the checks need the same text after both the property set and the LastChange
// text are parsed.
TEST_F(DmrActions, AvtLastChangeCarriesHostileTextsIntactThroughBothParses) {
  const std::string uri = "http://h/a.mp3?x=1&y=\"2\"<'3'>";
  const std::string meta = "<DIDL-Lite><item><dc:title>R&amp;B \"mix\"</dc:title></item></DIDL-Lite>";
  gstDlnaDmrHdl.pcCurrentURI = strdup(uri.c_str());
  gstDlnaDmrHdl.pcCurrentURIMetaData = strdup(meta.c_str());
  gstDlnaDmrHdl.pcNextURI = strdup("http://h/next&1");
  gstDlnaDmrHdl.enTransportState = DLNA_DMR_STOPPED;

  DlnaStrBuff* initial = DlnaAllocStrBuff();
  // 1 asks for the initial form, which writes the full set of variables; 0 below asks for the
  // changed form.
  ASSERT_EQ(DlnaDmrCreateAvtNotifyResponse(1, initial), 0);
  IXML_Document* doc = InnerEvent(DlnaStrBuffGetBuff(initial));
  // The message prints the built text so a parse failure shows what was produced.
  ASSERT_NE(doc, nullptr) << DlnaStrBuffGetBuff(initial);
  EXPECT_EQ(Vars(doc, "AVTransportURI"), std::vector<std::string>{uri});
  EXPECT_EQ(Vars(doc, "CurrentTrackMetaData"), std::vector<std::string>{meta});
  EXPECT_EQ(Vars(doc, "TransportState"), std::vector<std::string>{"STOPPED"});
  EXPECT_EQ(Vars(doc, "NumberOfTracks"), std::vector<std::string>{"1"});
  // The initial form names the next URI first with its value, then again.
  EXPECT_EQ(Vars(doc, "NextAVTransportURI"),
            (std::vector<std::string>{"http://h/next&1", "NOT_IMPLEMENTED"}));
  // The record quality mode is named twice, like the next URI.
  EXPECT_EQ(Vars(doc, "CurrentRecordQualityMode").size(), 2u);
  EXPECT_EQ(Vars(doc, "PlaybackStorageMedium"), std::vector<std::string>{"NETWORK"});
  EXPECT_EQ(Vars(doc, "CurrentPlayMode"), std::vector<std::string>{"NORMAL"});
  ixmlDocument_free(doc);
  DlnaFreeStrBuff(initial);

  // The changed form writes only flagged variables, in the fixed order.
  gstDlnaDmrHdl.ulAvtChangeFlags = 0x10 | 1;
  DlnaStrBuff* changed = DlnaAllocStrBuff();
  DlnaDmrCreateAvtNotifyResponse(0, changed);
  std::string text = DlnaStrBuffGetBuff(changed);
  DlnaFreeStrBuff(changed);
  // The inner text is escaped inside the property set, so it is searched as &lt; and &gt;;
  // TransportState then CurrentPlayMode must close the instance, each on its own CRLF line.
  EXPECT_NE(text.find("&lt;TransportState val=\"STOPPED\"/&gt;\r\n&lt;CurrentPlayMode val=\"NORMAL\"/&gt;\r\n&lt;/InstanceID&gt;"),
            std::string::npos) << text;
  EXPECT_EQ(text.find("AVTransportURI"), std::string::npos);
}

// The RenderingControl text comes back as a heap string the caller frees and is already the
// LastChange document, so it is parsed once rather than twice as for AVTransport.
TEST_F(DmrActions, RcsLastChangeInitialAndChangedForms) {
  char* text = nullptr;
  ASSERT_EQ(DlnaDmrCreateRcsNotifyResponse(1, &text), 0);
  IXML_Document* doc = nullptr;
  ASSERT_EQ(ixmlParseBufferEx(text, &doc), IXML_SUCCESS) << text;
  free(text);
  // Start values: volume and mute 0, preset InstallationDefaults.
  EXPECT_EQ(Vars(doc, "Mute"), std::vector<std::string>{"0"});
  EXPECT_EQ(Vars(doc, "Volume"), std::vector<std::string>{"0"});
  EXPECT_EQ(Vars(doc, "VolumeDB"), std::vector<std::string>{"0"});
  EXPECT_EQ(Vars(doc, "PresetNameList"), std::vector<std::string>{"FactoryDefaults,InstallationDefaults"});
  EXPECT_EQ(Vars(doc, "A_ARG_TYPE_PresetName"), std::vector<std::string>{"InstallationDefaults"});
  IXML_NodeList* mute = ixmlDocument_getElementsByTagName(doc, "Mute");
  // The initial form writes an empty channel attribute.
  EXPECT_STREQ(ixmlElement_getAttribute(reinterpret_cast<IXML_Element*>(ixmlNodeList_item(mute, 0)), "channel"), "");
  ixmlNodeList_free(mute);
  ixmlDocument_free(doc);

  // Only this volume change is flagged, so the changed form lists Volume alone, carrying the
  // channel of the set.
  EXPECT_EQ(Run(kRcs, "SetVolume", std::string(kI0) + "<Channel>LF</Channel><DesiredVolume>42</DesiredVolume>"), "0 ");
  ASSERT_EQ(DlnaDmrCreateRcsNotifyResponse(0, &text), 0);
  ASSERT_EQ(ixmlParseBufferEx(text, &doc), IXML_SUCCESS);
  free(text);
  EXPECT_EQ(Vars(doc, "Volume"), std::vector<std::string>{"42"});
  EXPECT_TRUE(Vars(doc, "Mute").empty());
  EXPECT_TRUE(Vars(doc, "PresetNameList").empty());
  IXML_NodeList* vol = ixmlDocument_getElementsByTagName(doc, "Volume");
  EXPECT_STREQ(ixmlElement_getAttribute(reinterpret_cast<IXML_Element*>(ixmlNodeList_item(vol, 0)), "channel"), "LF");
  ixmlNodeList_free(vol);
  ixmlDocument_free(doc);
}

TEST_F(DmrActions, HelpersReadSeekTargetsAndChannelsExactly) {
  // Channels match exactly: "LFE " with a trailing blank gives -1.
  EXPECT_EQ(DlnaDmrGetChannel("Master"), 6);
  EXPECT_EQ(DlnaDmrGetChannel("T"), 13);
  EXPECT_EQ(DlnaDmrGetChannel("LFE "), -1);
  // 0 means the mode is known; DIRECT alone is refused.
  EXPECT_EQ(DlnaValidatePlayMode("DIRECT_1"), 0);
  EXPECT_EQ(DlnaValidatePlayMode("DIRECT"), 1);
  DlnaSeekTarget t{};
  // A signed int target takes a minus sign but not leading blanks or trailing junk; an unsigned
  // one refuses even -0.
  EXPECT_EQ(DlnaConvSeekTarget("-12", DLNA_SEEK_INT, &t), 0);
  EXPECT_EQ(t.value.iValue, -12);
  EXPECT_NE(DlnaConvSeekTarget("  -12xyz", DLNA_SEEK_INT, &t), 0);
  EXPECT_NE(DlnaConvSeekTarget("-0", DLNA_SEEK_UINT, &t), 0);
  // 4294967295 is the largest 32-bit unsigned value, so it fits where one more, in the Seek cases
  // above, fails.
  EXPECT_EQ(DlnaConvSeekTarget("4294967295", DLNA_SEEK_UINT, &t), 0);
  EXPECT_EQ(t.value.uiValue, 4294967295u);
  EXPECT_EQ(DlnaConvSeekTarget("2.5", DLNA_SEEK_FLOAT, &t), 0);
  EXPECT_FLOAT_EQ(t.value.fValue, 2.5f);
  EXPECT_NE(DlnaConvSeekTarget("", DLNA_SEEK_UINT, &t), 0);
  ASSERT_EQ(DlnaConvSeekTarget("0:01:02", DLNA_SEEK_TEXT, &t), 0);
  // A text target keeps its length and must be released with DlnaFreeSeekTarget given the same
  // type it was read as.
  EXPECT_EQ(t.ulLen, 7u);
  DlnaFreeSeekTarget(&t, DLNA_SEEK_TEXT);
  // Mode names match whole: REL_FRAMES is no mode.
  EXPECT_EQ(Dlna_Get_SeekMode("REL_FRAME")->enDataType, DLNA_SEEK_INT);
  EXPECT_EQ(Dlna_Get_SeekMode("REL_FRAMES"), nullptr);
}

// ABS_TIME targets must follow hours, two-digit minutes and two-digit seconds with an optional
// fraction, and only an accepted one reaches the host.
TEST_F(DmrActions, SeekTimesFollowTheTimeGrammar) {
  struct Case {
    const char* target;
    const char* answer;
  };
  // Hours take one or more digits, minutes and seconds exactly two below 60; a fraction is .digits
  // or a ratio, where 1/2 passes but 2/1 fails. Signs, a bare dot, a trailing blank or a missing
  // field all answer 711.
  const Case cases[] = {
      {"0:00:13.926", "0 "},       {"10:00:00", "0 "},          {"123:59:59", "0 "},
      {"00:01:00.1/2", "0 "},      {"1:2:3", "711 Illegal seek target"},
      {"00:60:00", "711 Illegal seek target"},  {"0:00:60", "711 Illegal seek target"},
      {"-0:00:01", "711 Illegal seek target"},  {"+0:00:01", "711 Illegal seek target"},
      {"0:00:01.2/1", "711 Illegal seek target"}, {"0:00:01.", "711 Illegal seek target"},
      {"0:00:01 ", "711 Illegal seek target"},  {"0:00", "711 Illegal seek target"},
  };
  // Seek needs media, so a URI is set first.
  ASSERT_EQ(Run(kAvt, "SetAVTransportURI", std::string(kI0) + "<CurrentURI>http://a/a</CurrentURI>"), "0 ");
  for (const Case& c : cases) {
    // Cleared per case so each count covers one seek.
    gHost.calls.clear();
    std::string args = std::string(kI0) + "<Unit>ABS_TIME</Unit><Target>" + c.target + "</Target>";
    EXPECT_EQ(Run(kAvt, "Seek", args), c.answer) << c.target;
    EXPECT_EQ(gHost.calls.size(), std::string(c.answer) == "0 " ? 1u : 0u) << c.target;
  }
}

}  // namespace
