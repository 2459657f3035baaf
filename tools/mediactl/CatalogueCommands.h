#pragma once

// mediactl's catalogue commands and its catalogue_changed event.

#include <chrono>
#include <string>
#include <vector>

namespace mediactl {

// Makes the browse receiver (the bridge's browse delegate), prints every
// catalogue change and starts the phone's scan, as the application does at
// start-up.
void InstallCatalogue();

// `catalogue`, `search` and `scan`; false when the command is none of them.
// True once the scan started by InstallCatalogue() has ended, waiting at most
// `limit` for it.
bool WaitStartScan(std::chrono::milliseconds limit);

bool RunCatalogueCommand(const std::vector<std::string>& words, const std::string& line);

}  // namespace mediactl
