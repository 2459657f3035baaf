#pragma once

// mediactl's playback commands on the playback facade, and the player
// notifications printed as event lines.

#include <string>
#include <vector>

namespace mediactl {

// Prints every player notification as
// {"event":"notification","name":…,"value":…,"detail":…}.
void InstallPlaybackListeners();

// Runs a playback command (play, pause, resume, seek, stop, next,
// play-volume); false when the words are not one.
bool RunPlaybackCommand(const std::vector<std::string>& words);

}  // namespace mediactl
