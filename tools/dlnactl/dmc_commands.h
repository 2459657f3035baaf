#pragma once

// The controller's part of dlnactl: its commands (devices, play, pause, stop,
// seek, volume, mute, transport, position, seturi) and its browse, volume and
// mute event lines.

#include <string>

#include "DlnaHost.h"

namespace dlnactl {

// Registers controller slots 2 to 4 with the controller's event lines; call
// after RegisterHostCallbacks, before each start.
void RegisterDmcEventSlots(EventSink sink);

// Runs a controller command and writes its answer line; false when the
// command is not one of the controller's.
bool RunDmcCommand(const std::string& cmd, const std::string& args, std::string* reply);

}  // namespace dlnactl
