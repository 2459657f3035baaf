/*
 * Registers the shell's pictures and then five screen factories, each of which makes a fresh
 * default-constructed controller on every create() call.
 */
#include "Castora/Main/ShellScreens.h"

#include "Castora/Log/UI/ZVLogViewController.h"
#include "Castora/Main/Common/ShellStyle.h"
#include "Castora/Main/Registry/ScreenClassRegistry.h"
#include "Castora/OTTClient/UI/OTTClientViewController.h"
#include "Castora/Setting/UI/ZVAboutViewController.h"
#include "Castora/Setting/UI/ZVHelpViewController.h"
#include "Castora/Setting/UI/ZVSettingViewController.h"

void registerShellScreens() {
  // Pictures come first, so they are in place before the registry can create any of these screens.
  shell::registerShellImages();
  ScreenClassRegistry::registerClass("ZVSettingViewController", [] { return std::make_shared<ZVSettingViewController>(); });
  ScreenClassRegistry::registerClass("ZVHelpViewController", [] { return std::make_shared<ZVHelpViewController>(); });
  ScreenClassRegistry::registerClass("ZVAboutViewController", [] { return std::make_shared<ZVAboutViewController>(); });
  ScreenClassRegistry::registerClass("OTTClientViewController", [] { return std::make_shared<OTTClientViewController>(); });
  ScreenClassRegistry::registerClass("ZVLogViewController", [] { return std::make_shared<ZVLogViewController>(); });
}
