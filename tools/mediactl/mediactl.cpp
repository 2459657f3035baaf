// mediactl: the application services as a command-line host (JSON lines out,
// one command per line in). See README.md.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "Castora/DLNA/DLNAUniSwitch/DLNAApiCommon.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackCommon.h"
#include "CatalogueCommands.h"
#include "MediaHost.h"
#include "platform/foundation/AppPaths.h"
#include "platform/media/MediaLibrary.h"
#include "platform/runtime/RunLoop.h"

namespace {
int Usage() {
  std::fputs("usage: mediactl [--home DIR] [--library DIR] [--ip ADDR --mac MAC]\n", stderr);
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::string home, libraryRoot, ip, mac;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string v = argv[++i];
    if (a == "--home") home = v;
    else if (a == "--library") libraryRoot = v;
    else if (a == "--ip") ip = v;
    else if (a == "--mac") mac = v;
    else return Usage();
  }
  if (ip.empty() != mac.empty()) return Usage();
  if (!mediactl::KeepStandardOutputForJson()) return 2;
  if (!home.empty()) platform::AppPaths::setHome(home);
  if (!libraryRoot.empty()) platform::media::MediaLibrary::setDefaultRoot(libraryRoot);
  if (!ip.empty() && !mediactl::OverrideNetwork(ip, mac)) {
    std::fputs("mediactl: malformed --ip or --mac\n", stderr);
    return 2;
  }

  mediactl::InstallListeners();
  auto library = platform::media::MediaLibrary::shared();
  mediactl::InstallCatalogue();
  DLNAApiCommon::DlnaApiSetLogLevel(0);
  bool stack = DLNAApiCommon::DlnaApiStackInit(9);
  nlohmann::json ready = {{"event", "ready"},
                          {"stack", stack},
                          {"home", platform::AppPaths::home().string()},
                          {"library", library ? library->root().string() : ""},
                          {"ip", DLNACallBackCommon::getProtocolStackIP().value_or("")}};
  mediactl::Emit(ready);

  // Commands are read and run on a thread of their own, so the main loop keeps
  // running the timers of the services (the library's re-scan window).
  std::thread reader([] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!mediactl::RunCommand(line)) break;
    }
    platform::RunLoop::main().stop();
  });
  platform::RunLoop::main().run();
  reader.join();
  DLNAApiCommon::DlnaApiStackDestroy();
  return 0;
}
