#pragma once

// Registers the remote-control and game screens with the screen registry.
void registerRemoteControlScreens();
