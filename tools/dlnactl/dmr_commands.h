#pragma once

// The renderer's part of dlnactl: its host slots 0 to 15, each printing one
// line {"event":"dmr","call":NAME,...} and accepting, and the command
// `dmr-refuse NAME` that makes the next call of that name refuse.

#include <string>

#include "DlnaHost.h"

namespace dlnactl {

// Registers renderer slots 0 to 15; call before each start (a renderer stop
// clears every slot).
void RegisterDmrSlots(EventSink sink);

// Runs a renderer command and writes its answer line; false when the command
// is not one of the renderer's.
bool RunDmrCommand(const std::string& cmd, const std::string& args, std::string* reply);

// Status fields of the renderer: `,"dmr_port":P` (0 while it does not run).
std::string DmrStatusFields();

}  // namespace dlnactl
