#pragma once

// Registers the media-sharing screens by class name with the shell's screen
// registry (the main menu makes the media home through it).
void registerMediaScreens();
