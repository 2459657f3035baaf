// boxctl: drives the box-link client from standard input, one command a line,
// and prints one JSON object a line for every listener call and every command.
//
// Commands: search | connect IP | disconnect | key CODE | keydown CODE |
// keyup CODE | mouse DX DY | absmouse X Y ACTION | text insert|override TEXT |
// query text|volume|app_info | motion X Y Z | quit
// and for the requests screens compose themselves: send monitor_system_info|
// vk_open|vk_close, volume N, app APP TYPE INFO, list.
// The DNS-SD browser, beside the client's own: mdns search|stop|list|
// prepare NAME|prepareip IP, reported as mdns_* events.
//
// Options (timings default to the box's own): --search-interval S,
// --list-check-delay S, --query-gap S, --connect-timeout S, --probe-scale F,
// --reverse-port N, --query-target HOST:PORT, --log.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "Browser/ZVDeviceMulticastBrowser.h"
#include "Client/ZVRemoteClient.h"
#include "Common/Util/RemoteCommandRequest.h"
#include "Common/Util/ZVLinkTimings.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/HeapBounds.h"
#include "platform/runtime/RunLoop.h"

using nlohmann::json;

namespace {

// Serializes output so that each JSON object reaches stdout whole and on its own line. Listener
// callbacks and the reader thread both emit.
std::mutex gOutMutex;

// Writes one object as compact JSON followed by a newline, flushing at once so a driving process
// sees each event as it happens. The replace handler substitutes invalid UTF-8 in device fields
// instead of throwing.
void emit(const json& j) {
  std::lock_guard lock(gOutMutex);
  std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// An absent string becomes JSON null, so a missing field can be told apart from an empty one.
json optText(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// Builds one device record as a JSON object; a null pointer gives null. Ports and screen sizes are
// written as the numbers the getters return.
json deviceJson(const ZVDevicePtr& d) {
  if (!d) return nullptr;
  return {{"name", optText(d->getDeviceName())},
          {"ip", optText(d->getDeviceIpAddr())},
          {"port", d->getDevicePort()},
          {"sensorPort", d->getDeviceSensorPort()},
          {"feature", optText(d->getDeviceFeature())},
          {"version", optText(d->getDeviceVersion())},
          {"deviceId", optText(d->getDeviceID())},
          {"type", optText(d->getDeviceType())},
          {"airplayPort", d->getDeviceAirplayPort()},
          {"appPushPort", d->getDevicePushAppPort()},
          {"screenWidth", d->getDeviceScreenWidth()},
          {"screenHeight", d->getDeviceScreenHeight()}};
}

json deviceListJson(const std::vector<ZVDevicePtr>& devices) {
  json list = json::array();
  for (auto& d : devices) list.push_back(deviceJson(d));
  return list;
}

// Forwards each client callback as an event line. The list and connect events read the current
// state back from the client singleton rather than from arguments.
class Listener : public RemoteClientDelegate {
 public:
  void onDeviceSearchComplete() override { emit({{"event", "search_complete"}}); }
  void onDeviceListUpdate() override {
    emit({{"event", "device_list"}, {"devices", deviceListJson(ZVRemoteClient::getInstance()->getDeviceList())}});
  }
  void onDeviceConnectFailed() override { emit({{"event", "connect_failed"}}); }
  void onDeviceConnectSuccess() override {
    emit({{"event", "connect_success"}, {"device", deviceJson(ZVRemoteClient::getInstance()->getConnectedDevice())}});
  }
  void onDeviceDisConnected() override { emit({{"event", "disconnected"}}); }
  void onDeviceNeedTextInput(const std::optional<std::string>& text) override {
    emit({{"event", "text_input"}, {"text", optText(text)}});
  }
};

// What the mirror screen registers for the box's system notices: here it only
// reports that one arrived.
class SystemInfoServlet : public ZVServlet {
 public:
  bool handleRequest(const std::optional<std::string>& request) override {
    // Claims only requests that carry that App text. It returns false for anything else, including
    // a null request, so those are not reported.
    if (!request || request->find("App: zorvan.nuvaro.sysinfo") == std::string::npos) return false;
    // Reports only the request's length, never its content.
    emit({{"event", "system_info"}, {"length", request->size()}});
    return true;
  }
  std::string getName() const override { return "BoxctlSystemInfoServlet"; }
};

class MulticastListener : public ZVDeviceBrowserDelegate {
 public:
  // Holds the browser weakly so this listener does not keep it alive. Once the browser is gone, a
  // list update reports an empty list.
  explicit MulticastListener(std::weak_ptr<ZVDeviceMulticastBrowser> browser) : mBrowser(std::move(browser)) {}
  void onDeviceSearchStart() override { emit({{"event", "mdns_search_start"}}); }
  void onDeviceSearchStoped() override { emit({{"event", "mdns_search_stopped"}}); }
  void onDeviceListUpdate() override {
    auto browser = mBrowser.lock();
    emit({{"event", "mdns_device_list"}, {"devices", deviceListJson(browser ? browser->getDeviceArray() : std::vector<ZVDevicePtr>{})}});
  }
  void onDevicePrepareFailed(const ZVDevicePtr& device) override {
    emit({{"event", "mdns_prepare_failed"}, {"device", deviceJson(device)}});
  }
  void onDevicePrepareSuccess(const ZVDevicePtr& device) override {
    emit({{"event", "mdns_prepare_success"}, {"device", deviceJson(device)}});
  }

 private:
  std::weak_ptr<ZVDeviceMulticastBrowser> mBrowser;
};

// Created by the first mdns command of any kind, on the main thread, and reset in main after the
// run loop ends.
std::shared_ptr<ZVDeviceMulticastBrowser> gMulticastBrowser;
std::shared_ptr<MulticastListener> gMulticastListener;

// Each command reply carries ok and the command word, and a failure adds an error text.
json ok(const std::string& cmd) { return {{"ok", true}, {"cmd", cmd}}; }
json fail(const std::string& cmd, const std::string& why) { return {{"ok", false}, {"cmd", cmd}, {"error", why}}; }

// Runs on the main thread, the way a screen calls the client.
json onMain(const std::function<json()>& fn) {
  // The calling thread waits until fn has run on the main loop. That wait is what lets the command
  // lambdas capture the reader's locals by reference.
  json out;
  platform::RunLoop::main().runSync([&] { out = fn(); });
  return out;
}

json handle(const std::string& line, bool& quit) {
  // Splits the line into whitespace-separated words. The first word selects the command, and each
  // branch reads later words as it needs them.
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  auto client = ZVRemoteClient::getInstance();
  // Returns the rest of the line after the words read so far, with one leading space dropped, so
  // free text keeps its inner spaces. For example, with "text insert  hi", mode is "insert",
  // getline yields "  hi", and one space is removed, giving " hi".
  auto rest = [&] {
    std::string r;
    std::getline(in, r);
    if (!r.empty() && r[0] == ' ') r.erase(0, 1);
    return r;
  };
  if (cmd.empty()) return fail(cmd, "empty");
  if (cmd == "quit") {
    quit = true;
    return ok(cmd);
  }
  if (cmd == "search") {
    return onMain([&] {
      json j = ok(cmd);
      // The reply only says whether the search began. Results arrive later as search_complete and
      // device_list events.
      j["started"] = client->searchDevices(true, 1);
      return j;
    });
  }
  if (cmd == "list") {
    return onMain([&] {
      json j = ok(cmd);
      j["devices"] = deviceListJson(client->getDeviceList());
      return j;
    });
  }
  if (cmd == "connect") {
    std::string ip;
    if (!(in >> ip)) return fail(cmd, "usage: connect IP");
    return onMain([&] {
      ZVDevicePtr chosen;
      // Picks the listed device with that address, the last one if several match. With none
      // listed, it connects by address alone.
      for (auto& d : client->getDeviceList())
        if (d->getDeviceIpAddr() == ip) chosen = d;
      bool started = chosen ? client->connectToDevice(chosen) : client->connectToDeviceByIP(ip);
      json j = ok(cmd);
      j["started"] = started;
      return j;
    });
  }
  if (cmd == "disconnect") {
    return onMain([&] {
      client->disconnectCurrentDevice();
      return ok(cmd);
    });
  }
  if (cmd == "key" || cmd == "keydown" || cmd == "keyup") {
    int code;
    if (!(in >> code)) return fail(cmd, "usage: " + cmd + " CODE");
    return onMain([&] {
      // key sends code 0 then code 1 with a 20 ms pause between them, all on the main thread.
      // keydown sends only 0, and keyup sends only 1.
      if (cmd == "key") {
        client->sendKeyEventWithKeyCode(code, 0);
        platform::sleepFor(platform::seconds(0.02));
        client->sendKeyEventWithKeyCode(code, 1);
      } else {
        client->sendKeyEventWithKeyCode(code, cmd == "keydown" ? 0 : 1);
      }
      return ok(cmd);
    });
  }
  if (cmd == "mouse") {
    int dx, dy;
    if (!(in >> dx >> dy)) return fail(cmd, "usage: mouse DX DY");
    return onMain([&] {
      client->sendMouseEvent(dx, dy);
      return ok(cmd);
    });
  }
  if (cmd == "absmouse") {
    int x, y, action;
    if (!(in >> x >> y >> action)) return fail(cmd, "usage: absmouse X Y ACTION");
    return onMain([&] {
      client->sendAbsMouseEvent(x, y, action);
      return ok(cmd);
    });
  }
  if (cmd == "text") {
    std::string mode;
    in >> mode;
    // rest() consumes the line before the mode is checked, and an empty text is still sent.
    std::string text = rest();
    if (mode != "insert" && mode != "override") return fail(cmd, "usage: text insert|override TEXT");
    return onMain([&] {
      if (mode == "insert") {
        client->insertTextEvent(text);
      } else {
        client->overrideTextEvent(text);
      }
      return ok(cmd);
    });
  }
  if (cmd == "query") {
    // Blocking queries run off the main thread, as the screens do.
    std::string what;
    in >> what;
    // This branch runs on the reader thread, so a slow answer delays later commands but not the
    // main loop's callbacks. The text and app-info results may be null.
    json j = ok(cmd);
    j["what"] = what;
    if (what == "text") {
      j["result"] = optText(client->getTextInfo());
    } else if (what == "volume") {
      j["result"] = client->getVolume();
    } else if (what == "app_info") {
      // A missing word leaves its default. "query app_info" asks for zorvan.nuvaro.build_id with
      // type "undefine", and "query app_info X" asks for X with type "undefine".
      std::string app = "zorvan.nuvaro.build_id", type = "undefine";
      in >> app >> type;
      j["result"] = optText(client->getInfoFromApp(app, type));
    } else {
      return fail(cmd, "usage: query text|volume|app_info");
    }
    return j;
  }
  if (cmd == "motion") {
    float x, y, z;
    if (!(in >> x >> y >> z)) return fail(cmd, "usage: motion X Y Z");
    return onMain([&] {
      client->sendSensorEvent(x, y, z, 0);
      return ok(cmd);
    });
  }
  if (cmd == "send") {
    std::string what;
    in >> what;
    // The request bytes are built on the reader thread; only the send runs on the main loop.
    std::string bytes;
    if (what == "monitor_system_info") {
      bytes = RemoteCommandRequest::monitorSystemInfo();
    } else if (what == "vk_open" || what == "vk_close") {
      bytes = RemoteCommandRequest::virtualTextEvent(what == "vk_open");
    } else {
      return fail(cmd, "usage: send monitor_system_info|vk_open|vk_close");
    }
    return onMain([&] {
      client->sendData(bytes);
      return ok(cmd);
    });
  }
  if (cmd == "volume") {
    int volume;
    if (!(in >> volume)) return fail(cmd, "usage: volume N");
    return onMain([&] {
      client->setVolume(volume);
      return ok(cmd);
    });
  }
  if (cmd == "app") {
    std::string app, type;
    in >> app >> type;
    std::string info = rest();
    // APP and TYPE are single words. INFO is the rest of the line and may be empty.
    if (app.empty() || type.empty()) return fail(cmd, "usage: app APP TYPE INFO");
    return onMain([&] {
      client->sendInfoToApp(app, type, info);
      return ok(cmd);
    });
  }
  if (cmd == "mdns") {
    std::string what;
    in >> what;
    std::string arg = rest();
    return onMain([&] {
      // The first mdns command creates the browser and its listener, even one that then fails its
      // usage check.
      if (!gMulticastBrowser) {
        gMulticastBrowser = ZVDeviceMulticastBrowser::create();
        gMulticastListener = std::make_shared<MulticastListener>(gMulticastBrowser);
        gMulticastBrowser->setDelegate(gMulticastListener);
      }
      json j = ok(cmd);
      j["what"] = what;
      if (what == "search") {
        j["started"] = gMulticastBrowser->startSearch();
      } else if (what == "stop") {
        gMulticastBrowser->stopSearch();
      } else if (what == "list") {
        j["devices"] = deviceListJson(gMulticastBrowser->getDeviceArray());
      } else if (what == "prepare" && !arg.empty()) {
        // The listed record of that name, as a box picker hands it over.
        ZVDevicePtr chosen;
        // Takes the last listed record whose name equals NAME. If there is none, a new record
        // carrying only the name is prepared.
        for (auto& d : gMulticastBrowser->getDeviceArray())
          if (d->getDeviceName() == arg) chosen = d;
        if (!chosen) {
          chosen = std::make_shared<ZVDevice>();
          chosen->setDeviceName(arg);
        }
        gMulticastBrowser->prepareDevice(chosen);
      } else if (what == "prepareip" && !arg.empty()) {
        // A record that knows only the address, as one typed in by hand.
        auto chosen = std::make_shared<ZVDevice>();
        chosen->setDeviceIpAddr(arg);
        gMulticastBrowser->prepareDevice(chosen);
      } else {
        return fail(cmd, "usage: mdns search|stop|list|prepare NAME|prepareip IP");
      }
      return j;
    });
  }
  return fail(cmd, "unknown command");
}

// Starts from the current link timings, overrides the ones given, and installs them only after
// every argument parses. A bad value, a missing value or an unknown option throws, and main then
// exits with status 2. --reverse-port and --log take effect at once, even if a later option
// throws.
bool parseOptions(int argc, char** argv) {
  auto timings = zvproto::ZVLinkTimings::current();
  std::string queryHost;
  int queryPort = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Returns the following argument and advances i past it.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value for " + a);
      return argv[++i];
    };
    if (a == "--search-interval") {
      timings.searchInterval = std::stod(value());
    } else if (a == "--list-check-delay") {
      timings.listCheckDelay = std::stod(value());
    } else if (a == "--query-gap") {
      timings.queryGap = std::stod(value());
    } else if (a == "--connect-timeout") {
      timings.connectTimeout = std::stod(value());
    } else if (a == "--probe-scale") {
      timings.probeScale = std::stod(value());
    } else if (a == "--reverse-port") {
      ZVDeviceConnector::setReverseServerPort(std::stoi(value()));
    } else if (a == "--query-target") {
      std::string v = value();
      // Splits at the last colon, so the port is whatever follows it.
      size_t colon = v.rfind(':');
      if (colon == std::string::npos) throw std::runtime_error("--query-target HOST:PORT");
      queryHost = v.substr(0, colon);
      queryPort = std::stoi(v.substr(colon + 1));
    } else if (a == "--log") {
      ZVRemoteClient::enableLog(true);
    } else {
      throw std::runtime_error("unknown option " + a);
    }
  }
  zvproto::ZVLinkTimings::set(timings);
  // The query target is set only with a positive port, so a port of 0 is ignored.
  if (queryPort > 0) ZVRemoteClient::getInstance()->browser()->setQueryTarget(queryHost, queryPort);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  platform::boundHeap();  // before any thread starts
  platform::RunLoop::main();  // the initial thread owns the main loop
  try {
    parseOptions(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "boxctl: %s\n", e.what());
    return 2;
  }
  // The delegate and servlet are registered before the ready event, so a driver that waits for
  // ready misses no callback.
  auto client = ZVRemoteClient::getInstance();
  auto listener = std::make_shared<Listener>();
  client->addRemoteClientDelegate(listener);
  client->addRequestServlet(std::make_shared<SystemInfoServlet>());
  emit({{"event", "ready"}});

  // Commands are read on a separate thread because the initial thread runs the main loop. Each
  // line gets exactly one reply, and an exception becomes a failure reply whose cmd is the whole
  // line.
  std::thread reader([] {
    std::string line;
    bool quit = false;
    while (!quit && std::getline(std::cin, line)) {
      // Strips a trailing CR so CRLF input parses the same as LF input.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      json reply;
      try {
        reply = handle(line, quit);
      } catch (const std::exception& e) {
        reply = fail(line, e.what());
      }
      emit(reply);
    }
    // On quit or end of input, stops the main loop so that main continues to teardown.
    platform::RunLoop::main().stop();
  });
  platform::RunLoop::main().run();
  // Teardown order is the client first, then the reader thread, then the mdns browser.
  client->destroy();
  reader.join();
  gMulticastBrowser.reset();
  std::fflush(stdout);
  // Sockets and queues may still hold work; leave without running it.
  std::_Exit(0);
}
