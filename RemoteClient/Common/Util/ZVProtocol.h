// The box protocol in one place: ports, wire texts and default timings.
// Texts are the box's own and must stay byte for byte as they are.
#pragma once

#include <cstdint>

namespace zvproto {

// Ports
inline constexpr int kDiscoveryPort = 8081;      // UDP, broadcast query
inline constexpr int kCommandPort = 8080;        // TCP, the box's default command port
inline constexpr int kReversePort = 8080;        // TCP, the phone-side request server
inline constexpr int kSensorPort = 8084;         // UDP, motion samples
inline constexpr int kAppPushPort = 15648;       // HTTP, the box's app-install service
inline constexpr const char* kBroadcastAddress = "255.255.255.255";

// Discovery
inline constexpr const char* kDiscoveryQuery = "Zorvan Remote Query: where is Zorvan Remote Server?\n";
inline constexpr const char* kAnswerPrefix = "Zorvan Remote Answer";
inline constexpr const char* kNewerBoxMarker = "ports";
inline constexpr const char* kLegacyFeature = "2346";
inline constexpr const char* kLegacyFeatureDefault = "1234";
inline constexpr const char* kDeviceNameFormat = "%s[%s]";  // name, IP
inline constexpr const char* kDefaultDeviceType = "STB";

// Answer keys (AIRPLAYPORT keeps its own double quotes)
inline constexpr const char* kKeyName = "Name";
inline constexpr const char* kKeyIp = "IP";
inline constexpr const char* kKeyPort = "Port";
inline constexpr const char* kKeyFeature = "feature";
inline constexpr const char* kKeyVersion = "version";
inline constexpr const char* kKeyDeviceId = "deviceId";
inline constexpr const char* kKeyScreenWidth = "sw";
inline constexpr const char* kKeyScreenHeight = "sh";
inline constexpr const char* kKeyAirplayPort = "\"AIRPLAYPORT\"";

// DNS-SD: the boxes' service type, browsed in the default domain; TXT keys
inline constexpr const char* kMulticastServiceType = "_zorvan_remotecontrol._tcp";
inline constexpr const char* kMulticastDomain = "";
inline constexpr double kMulticastResolveTimeout = 5.0;
inline constexpr const char* kTxtVersion = "version";
inline constexpr const char* kTxtFeature = "feature";
inline constexpr const char* kTxtDeviceId = "deviceId";

// Header-form requests on the command channel. %s text, %d signed decimal.
inline constexpr const char* kReverseChannelFmt =
    "POST /zorvan-remote?cmd=reverse_channel\r\nIp: %s\r\nPort: %d\r\nContent-Length:0\r\n\r\n";
inline constexpr const char* kKeyEventFmt =
    "POST /zorvan-remote?cmd=key_event\r\nKey-Code: %s\r\nAction: %d\r\nContent-Length:0\r\n\r\n";
inline constexpr const char* kMouseEventFmt =
    "POST /zorvan-remote?cmd=mouse_event\r\nX-Axis: %d\r\nY-Axis: %d\r\nAction: 2\r\nContent-Length: 0\r\n\r\n";
inline constexpr const char* kAbsMouseEventFmt =
    "POST /zorvan-remote?cmd=abs_mouse_event\r\nX-Abs-Axis: %d\r\nY-Abs-Axis: %d\r\nAction: %d\r\nContent-Length: 0\r\n\r\n";
inline constexpr const char* kTextEventHeaderFmt =
    "POST /zorvan-remote?cmd=text_event\r\nInput-Mode:%s\r\nContent-Type:text/parameters\r\nContent-Length: %d\r\n\r\n";
inline constexpr const char* kTextEventBodyPrefix = "text: ";
inline constexpr const char* kTextEventBodySuffix = "\n";
inline constexpr const char* kVirtualTextEventFmt =
    "POST /zorvan-remote?cmd=text_event\nInput-Mode: virtual\nContent-Type: text/parameters\nContent-Length: %d\n\n";
inline constexpr const char* kVirtualOpenBody = "text: open\r\n";
inline constexpr const char* kVirtualCloseBody = "text: close\r\n";
inline constexpr const char* kVolumeFmt = "POST /zorvan-remote?cmd=volume\nVolume:%d\nContent-Length:0\n\n";
inline constexpr const char* kAppControlFmt =
    "POST /zorvan-remote?cmd=app_control\nApp:%s\nType:%s\nInfo:%s\nContent-Length:0\n\n";
inline constexpr const char* kMonitorSystemInfo =
    "POST /zorvan-remote?cmd=monitor_system_info\r\nContent-Length: 0\r\n\r\n";
inline constexpr const char* kHeartbeatFmt = "POST /zorvan-remote?cmd=heartbeat\nLive-Time: %d\nContent-Length: 0\n\n";
inline constexpr const char* kInputModeInsert = "insert";
inline constexpr const char* kInputModeOverride = "override";

// Queries, each on a fresh connection
inline constexpr const char* kQueryText = "GET /zorvan-remote?cmd=text\nContent-Length:0\n\n";
inline constexpr const char* kQueryVolume = "GET /zorvan-remote?cmd=volume\nContent-Length:0\n\n";
inline constexpr const char* kQueryAppInfoFmt = "GET /zorvan-remote?cmd=app_info\nApp:%s\nType:%s\nContent-Length:0\n\n";
inline constexpr const char* kReplyMarkerText = "text:";
inline constexpr const char* kReplyMarkerVolume = "volume:";
inline constexpr const char* kReplyMarkerInfo = "info:";

// XML requests for old boxes
inline constexpr const char* kXmlHeaderFmt = "POST /zorvan-remote\nContent-Length: %d\n\n";
inline constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
inline constexpr const char* kXmlOpen = "<request>\n<cmd>";
inline constexpr const char* kXmlAfterCmd = "</cmd>\n<param>\n";
inline constexpr const char* kXmlCloseFmt = "</param><seq>%d</seq>\n</request>\n";
inline constexpr const char* kOldVersionPrefixes[] = {"2012", "1.2"};

// Apps named in app control
inline constexpr const char* kAppText = "zorvan.nuvaro.text";
inline constexpr const char* kAppIptv = "zorvan.nuvaro.iptv";
inline constexpr const char* kAppOtt = "zorvan.nuvaro.ott";
inline constexpr const char* kAppGame = "zorvan.nuvaro.game";
inline constexpr const char* kTargetMediaPlayer = "MediaPlayer";
inline constexpr const char* kTargetIptv = "IPTV";
inline constexpr const char* kDefaultSessionId = "defaultId";

// Requests pushed by the box
inline constexpr const char* kStartEditText = "start_edittext";
inline constexpr const char* kShowSoftKeyboard = "show_soft_keyboard";
inline constexpr const char* kAppControlLine = "POST /zorvan-remote?cmd=app_control";
inline constexpr const char* kHeaderApp = "App: ";
inline constexpr const char* kHeaderType = "Type: ";
inline constexpr const char* kHeaderInfo = "Info: ";
inline constexpr const char* kHeaderContentLength = "Content-Length: ";
inline constexpr const char* kTypeOpen = "open";

// Motion samples
inline constexpr int32_t kSensorMagic = 122;
inline constexpr float kSensorScale = 720.0f;
inline constexpr std::size_t kSensorPacketSize = 20;

// One request pushed by the box is one read of at most this many bytes.
inline constexpr std::size_t kMaxBoxRequestBytes = 16384;

}  // namespace zvproto
