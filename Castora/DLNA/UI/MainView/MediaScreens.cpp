/*
 * Registers a factory under "MainMediaViewController" that makes a new shared instance of that
 * screen on each call.
 */
#include "Castora/DLNA/UI/MainView/MediaScreens.h"

#include "Castora/DLNA/UI/MainView/MainMediaViewController.h"
#include "Castora/Main/Registry/ScreenClassRegistry.h"

void registerMediaScreens() {
  ScreenClassRegistry::registerClass("MainMediaViewController",
                                     [] { return std::make_shared<MainMediaViewController>(); });
}
