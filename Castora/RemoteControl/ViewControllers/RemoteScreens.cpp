/*
 * Registers both screen classes by name, each with a factory that creates a new controller per
 * call.
 */
#include "Castora/RemoteControl/ViewControllers/RemoteScreens.h"

#include "Castora/Main/Registry/ScreenClassRegistry.h"
#include "Castora/RemoteControl/ViewControllers/ZVBlackRemoteViewController.h"
#include "Castora/RemoteControl/ViewControllers/ZVGameModelViewController.h"

void registerRemoteControlScreens() {
  ScreenClassRegistry::registerClass("ZVBlackRemoteViewController", [] { return ZVBlackRemoteViewController::create(); });
  ScreenClassRegistry::registerClass("ZVGameModelViewController", [] { return ZVGameModelViewController::create(); });
}
