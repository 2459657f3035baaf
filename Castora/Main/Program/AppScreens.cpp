// Every screen library registers its screen classes here, once, before the
// root screen is made: one call per library.
#include "Castora/DLNA/UI/MainView/MediaScreens.h"
#include "Castora/DLNA/UI/MediaPlayer/PlayerScreens.h"
#include "Castora/Main/ShellScreens.h"
#include "Castora/Mirror/UI/ZVRemoteReverseMirrorViewController.h"
#include "Castora/RemoteControl/ViewControllers/RemoteScreens.h"
#include "Castora/TvAppMarket/TvAppMarketViewController.h"

void registerAppScreens() {
  registerShellScreens();
  registerRemoteControlScreens();
  registerMediaScreens();
  registerPlayerScreens();
  registerTvAppMarketScreens();
  registerMirrorScreens();
}
