// Drives the box-link client for the latency benchmark: connects to the box
// given on the command line, prints the connect-to-ready time, then for each
// "press" line on stdin calls the key API once and keeps the call's time
// (CLOCK_MONOTONIC seconds, the same clock the simulator stamps with); on
// "report" it prints the times of the presses since the last report.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "Client/ZVRemoteClient.h"
#include "platform/runtime/RunLoop.h"

namespace {
double monotonicNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

class Ready : public RemoteClientDelegate {
 public:
  void onDeviceConnectSuccess() override { at = monotonicNow(); }
  void onDeviceConnectFailed() override { failed = true; }
  double at = 0;
  bool failed = false;
};
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s BOX_IP BOX_PORT REVERSE_PORT\n", argv[0]);
    return 2;
  }
  platform::RunLoop::main();
  ZVDeviceConnector::setReverseServerPort(std::stoi(argv[3]));
  auto client = ZVRemoteClient::getInstance();
  auto ready = std::make_shared<Ready>();
  client->addRemoteClientDelegate(ready);
  auto box = std::make_shared<ZVDevice>();
  box->setDeviceIpAddr(std::string(argv[1]));
  box->setDeviceName(std::string("bench"));
  box->setDevicePort(std::stoi(argv[2]));
  double t0 = monotonicNow();
  client->connectToDevice(box);
  platform::RunLoop::main().runUntil([&] { return ready->at > 0 || ready->failed; });
  if (ready->failed || ready->at == 0) {
    std::printf("{\"error\":\"connect failed\"}\n");
    return 1;
  }
  std::printf("{\"connect_call\":%.9f,\"ready\":%.9f}\n", t0, ready->at);
  std::fflush(stdout);
  // Call times are kept and printed together on "report", so the benchmark
  // has nothing to read from us while the box receives a press.
  std::vector<double> calls;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "press") {
      double t = monotonicNow();
      client->sendKeyEventWithKeyCode(23, 0);
      calls.push_back(t);
    } else if (line == "report") {
      for (double t : calls) std::printf("%.9f\n", t);
      std::fflush(stdout);
      calls.clear();
    } else {
      break;
    }
  }
  client->destroy();
  std::_Exit(0);
}
