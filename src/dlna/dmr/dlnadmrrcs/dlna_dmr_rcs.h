#pragma once

// The renderer's RenderingControl: channel names and the channel of the last
// accepted SetMute or SetVolume.

// The channel number of a name ("B" 0 to "T" 13, exact), or -1.
int DlnaDmrGetChannel(const char* name);
// 1 when the name is one of the fourteen channels, else 0.
int DlnaDmrIsValidChannel(const char* name);

// Channel name of the last accepted SetMute or SetVolume, empty until then;
// guarded by gDmrDataMutex.
extern char g_aucDlnaDmrRcsChannel[8];
