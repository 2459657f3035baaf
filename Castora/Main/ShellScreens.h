#pragma once

// Registers the shell's screen classes (settings, help, about, OTT, log
// viewer) with the screen registry, and the shell's pictures.
void registerShellScreens();
