#pragma once

// Registers every screen library's screen classes with the screen registry:
// once, before the root screen is made.
void registerAppScreens();
