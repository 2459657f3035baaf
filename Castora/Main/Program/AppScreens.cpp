/*
 * Registers each screen library in turn. The shell goes first, so its pictures exist before any
 * later library is registered. A later library that registers a class name already in the table
 * replaces the earlier factory.
 */
#include "Castora/Main/Program/AppScreens.h"

#include "Castora/DLNA/UI/MainView/MediaScreens.h"
#include "Castora/DLNA/UI/MediaPlayer/PlayerScreens.h"
#include "Castora/Main/ShellScreens.h"
#include "Castora/Mirror/UI/ZVRemoteReverseMirrorViewController.h"
#include "Castora/RemoteControl/ViewControllers/RemoteScreens.h"
#include "Castora/TvAppMarket/TvAppMarketViewController.h"

// One call per screen library.
void registerAppScreens() {
  registerShellScreens();
  registerRemoteControlScreens();
  registerMediaScreens();
  registerPlayerScreens();
  registerTvAppMarketScreens();
  registerMirrorScreens();
}
