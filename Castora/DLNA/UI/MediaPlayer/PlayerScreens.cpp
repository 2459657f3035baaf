/*
 * Prepares the player screens: it registers their pictures, installs the play launcher, and then
 * registers a factory for each of the three player screens under its class name.
 */
#include "Castora/DLNA/UI/MediaPlayer/PlayerScreens.h"

#include "Castora/DLNA/UI/MediaPlayer/AudioMediaPlayerViewController.h"
#include "Castora/DLNA/UI/MediaPlayer/ImageMediaPlayViewController.h"
#include "Castora/DLNA/UI/MediaPlayer/PlayerLook.h"
#include "Castora/DLNA/UI/MediaPlayer/VideoMediaPlayerViewController.h"
#include "Castora/DLNA/UI/MediaPlayer/MediaPlayUtilLauncher.h"
#include "Castora/Main/Registry/ScreenClassRegistry.h"

void registerPlayerScreens() {
  playerlook::registerImages();
  installMediaPlayUtilLauncher();
  ScreenClassRegistry::registerClass("VideoMediaPlayerViewController", [] {
    auto vc = std::make_shared<VideoMediaPlayerViewController>();
    // The video and audio screens are built first and then initialised with -1 and "0". The image
    // screen gets the same two values through create, together with false.
    vc->initMediaPlayerWithIndex(-1, "0");
    return vc;
  });
  ScreenClassRegistry::registerClass("AudioMediaPlayerViewController", [] {
    auto vc = std::make_shared<AudioMediaPlayerViewController>();
    vc->initMediaPlayerWithIndex(-1, "0");
    return vc;
  });
  ScreenClassRegistry::registerClass("ImageMediaPlayViewController",
                                     [] { return ImageMediaPlayViewController::create(-1, "0", false); });
}
