#pragma once

// mediactl's picture, play-history and lyrics commands.

#include <string>

namespace mediactl {

// The lyrics service's base URL; false for a URL that cannot be fetched.
bool SetLyricsBase(const std::string& url);
// The play history on the phone's songs, loaded from its file as the
// application does once the phone's music is known.
void InstallMediaServices();
// Runs `image`, `history` or `lyrics`; false for any other command.
bool RunMediaCommand(const std::string& line);

}  // namespace mediactl
