#pragma once

// Readers of values that peers write in more than one way.

// 1 for "1", "true" or "yes", 0 for "0", "false" or "no" (any case), else -1.
int DlnaDmcReadBool(const char* text);
// The DlnaChannel of an exact channel name ("Master" 6), else -1.
int DlnaDmcChannelFromName(const char* name);
