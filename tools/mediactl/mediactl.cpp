// mediactl: the application services as a command-line host (JSON lines out,
// one command per line in). See README.md.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "Castora/DLNA/DLNAUniSwitch/DLNAApiCommon.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackCommon.h"
#include "CatalogueCommands.h"
#include "MediaCommands.h"
#include "MediaHost.h"
#include "PlaybackCommands.h"
#include "ShareCommands.h"
#include "platform/foundation/AppPaths.h"
#include "platform/media/MediaLibrary.h"
#include "platform/net/NetworkStatus.h"
#include "platform/runtime/HeapBounds.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/ThreadsEnd.h"

namespace {
int Usage() {
  std::fputs("usage: mediactl [--home DIR] [--library DIR] [--ip ADDR --mac MAC] [--option N] [--lyrics-base URL]\n", stderr);
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  platform::boundHeap();  // before any thread starts
  std::string home, libraryRoot, ip, mac, lyricsBase;
  int option = 9;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string v = argv[++i];
    if (a == "--home") home = v;
    else if (a == "--library") libraryRoot = v;
    else if (a == "--ip") ip = v;
    else if (a == "--mac") mac = v;
    else if (a == "--lyrics-base") lyricsBase = v;
    else if (a == "--option" && (v == "9" || v == "2")) option = std::stoi(v);
    else return Usage();
  }
  if (ip.empty() != mac.empty()) return Usage();
  if (!mediactl::KeepStandardOutputForJson()) return 2;
  if (!lyricsBase.empty() && !mediactl::SetLyricsBase(lyricsBase)) {
    std::fputs("mediactl: --lyrics-base needs an http or https URL\n", stderr);
    return 2;
  }
  if (!home.empty()) platform::AppPaths::setHome(home);
  if (!libraryRoot.empty()) platform::media::MediaLibrary::setDefaultRoot(libraryRoot);
  if (!ip.empty() && !platform::net::useFixedInterface("mediactl0", ip, mac)) {
    std::fputs("mediactl: malformed --ip or --mac\n", stderr);
    return 2;
  }

  mediactl::InstallListeners();
  mediactl::InstallReaders();
  mediactl::InstallPlaybackListeners();
  auto library = platform::media::MediaLibrary::shared();
  mediactl::InstallMediaServices();
  mediactl::InstallCatalogue();
  DLNAApiCommon::DlnaApiSetLogLevel(0);
  bool stack = DLNAApiCommon::DlnaApiStackInit(option);
  nlohmann::json ready = {{"event", "ready"},
                          {"stack", stack},
                          {"home", platform::AppPaths::home().string()},
                          {"library", library ? library->root().string() : ""},
                          {"ip", DLNACallBackCommon::getProtocolStackIP().value_or("")}};
  mediactl::Emit(ready);

  // The main loop delivers the renderer's state to the players; commands are
  // read on a thread of their own and run on the main thread, as the
  // screens' calls do.
  auto& main = platform::RunLoop::main();
  std::thread reader([&main] {
    std::string line;
    bool more = true;
    while (more && std::getline(std::cin, line)) {
      main.runSync([&] { more = mediactl::RunCommand(line); });
    }
    main.stop();
  });
  main.run();
  reader.join();
  DLNAApiCommon::DlnaApiStackDestroy();
  // Work the commands left behind (the play history's writer, the library's
  // watch) ends before the statics it uses are destroyed; what will not end
  // is left without running them.
  if (!platform::endRuntimeThreads(std::chrono::seconds(60))) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
