#pragma once

// Registers the player screens by class name. Made this way a screen attaches
// to what plays on the phone; the play launcher makes them with their item.
// Also installs the play launcher behind the media screens' launcher seam.
void registerPlayerScreens();
